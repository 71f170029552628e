-- wrk script: the terminal list route, first page. VELK_BENCH_PAGE sets the page size.
local page = os.getenv("VELK_BENCH_PAGE") or "20"
wrk.method = "POST"
wrk.path = "/api/v2/terminal/list"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept-Language"] = "zh-CN"
wrk.body = '{"paging":{"offset":0,"limit":' .. page .. '}}'

done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.0f p50_us=%d p90_us=%d p99_us=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(90),
    latency:percentile(99), summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout))
end
