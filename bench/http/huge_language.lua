-- wrk script: the envelope route with a 60 KB Accept-Language header (a hostile client).
wrk.method = "POST"
wrk.path = "/api/v2/config/authorization/role"
wrk.headers["Content-Type"] = "application/json"
local lang = "zh-CN"
while #lang < 60 * 1024 do lang = lang .. ",en;q=0.5" end
wrk.headers["Accept-Language"] = lang
wrk.body = '{"name":"auditors","comment":"read-only access to the audit tools","create_by_user_id":1042,' ..
           '"create_by_user_name":"admin","permission_ids":["p-1","p-2","p-3","p-4"]}'

done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.0f p50_us=%d p90_us=%d p99_us=%d errors=%d requests=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(90),
    latency:percentile(99), summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout, summary.requests))
end
