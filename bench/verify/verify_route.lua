-- wrk script: the verify sub-request as a reverse proxy sends it.
wrk.method = "GET"
wrk.path = "/api/v2/application/authorization/verify"
wrk.headers["X-Brel-App-Id"] = "bench-app"
wrk.headers["X-Brel-App-SecretKey"] = "bench-secret"
wrk.headers["X-Original-URI"] = "/api/v2/terminal/list"
wrk.headers["X-Original-Method"] = "POST"

done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.0f p50_us=%d p90_us=%d p99_us=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(90),
    latency:percentile(99), summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout))
end
