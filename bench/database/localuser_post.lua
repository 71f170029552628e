-- wrk script: the local-user switch (POST /api/v2/config/localuser), on and off in turn, so that
-- every request changes the row.
wrk.method = "POST"
wrk.path = "/api/v2/config/localuser"
wrk.headers["Content-Type"] = "application/json"
local bodies = { '{"enable":true}', '{"enable":false}' }
local n = 0

request = function()
  n = n + 1
  return wrk.format(nil, nil, nil, bodies[n % 2 + 1])
end

done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.0f requests=%d p50_us=%d p90_us=%d p99_us=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6), summary.requests, latency:percentile(50), latency:percentile(90),
    latency:percentile(99), summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout))
end
