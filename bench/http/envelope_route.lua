-- wrk script: one envelope route with a complete request body.
wrk.method = "POST"
wrk.path = "/api/v2/config/authorization/role"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept-Language"] = "zh-CN"
wrk.body = '{"name":"auditors","comment":"read-only access to the audit tools","create_by_user_id":1042,' ..
           '"create_by_user_name":"admin","permission_ids":["p-1","p-2","p-3","p-4"]}'

done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.0f p50_us=%d p90_us=%d p99_us=%d errors=%d requests=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(90),
    latency:percentile(99), summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout, summary.requests))
end
