#!/usr/bin/env python3
"""Walks every route of a running velkserver with hostile bodies, a few times, from many
connections at once, and prints the server's resident memory before, after each walk and while it
then sits idle.

    bench/storm/storm.py PID PORT [walks] [connections] [idle seconds]
    bench/storm/storm.py --routes        (prints "METHOD PATH" per route)

Loopback only; every body stays under the server's 1 MiB body limit; the number of requests is
fixed (routes x bodies x walks)."""
import http.client
import os
import re
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HANDLERS = os.path.join(ROOT, "cmd", "velkserver", "internal", "handler")


def routes():
    """(method, path) of every route, read from the route table and the group files."""
    table = open(os.path.join(HANDLERS, "routes.cpp")).read()
    groups = re.findall(r'\{"(/api/v2[^"]*)", &(\w+)\}', table)
    bodies = {}
    for name in os.listdir(HANDLERS):
        if not name.endswith(".cpp"):
            continue
        text = open(os.path.join(HANDLERS, name)).read()
        for m in re.finditer(r"void (\w+Routes)\(Group& g\) \{(.*?)\n\}", text, re.S):
            bodies[m.group(1)] = m.group(2)
    out = []
    for prefix, fn in groups:
        for method, path in re.findall(r'g\.(Post|Get|Put|Delete)\(\s*"([^"]*)"', bodies.get(fn, "")):
            out.append((method.upper(), prefix + path))
    return out


def hostile_bodies():
    big = "x" * 1_000_000
    nested = "[" * 5000 + "]" * 5000
    ints = "[" + ",".join(str(i) for i in range(120_000)) + "]"
    objs = "[" + ",".join('{"id":"%d","name":"n%d"}' % (i, i) for i in range(15_000)) + "]"
    keys = "{" + ",".join('"k%d":%d' % (i, i) for i in range(50_000)) + "}"
    return [
        ('{"name":"%s","ids":["%s"]}' % (big[:600_000], big[:300_000])).encode(),
        ('{"ids":%s,"id":%s}' % (ints, ints[:200_000].rsplit(",", 1)[0] + "]")).encode(),
        ('{"list":%s,"objects":%s}' % (objs, objs)).encode(),
        keys.encode(),
        nested.encode(),
        bytes(range(256)) * 1024,  # not JSON, not UTF-8
        b'{"ids":"x","name":123,"page":{"page":-1,"size":1e308},"id":[{}]}',
        b'{"name":"' + "\u00e9\u4e2d".encode() * 100_000 + b'"',
    ]


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def walk(port, work, connections):
    lock = threading.Lock()
    it = iter(work)
    counts = {"sent": 0, "failed": 0}

    def worker():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        while True:
            with lock:
                item = next(it, None)
            if item is None:
                break
            method, path, body = item
            try:
                headers = {"Content-Type": "application/json", "Accept-Language": "en"}
                if method == "GET":
                    conn.request(method, path + "?id=" + "9" * 2000 + "&page=-1", headers=headers)
                else:
                    conn.request(method, path, body=body, headers=headers)
                conn.getresponse().read()
                with lock:
                    counts["sent"] += 1
            except Exception:
                with lock:
                    counts["failed"] += 1
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        conn.close()

    ts = [threading.Thread(target=worker) for _ in range(connections)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return counts


def main():
    if sys.argv[1] == "--routes":
        for m, p in routes():
            print(m, p)
        return
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    walks = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    connections = int(sys.argv[4]) if len(sys.argv) > 4 else 64
    idle = int(sys.argv[5]) if len(sys.argv) > 5 else 60
    rs = routes()
    bodies = hostile_bodies()
    work = [(m, p, b) for (m, p) in rs for b in bodies]
    print("routes %d, bodies %d, requests per walk %d, connections %d" % (len(rs), len(bodies), len(work), connections))
    print("rss before: %d MB (%d threads)" % (rss_kb(pid) // 1024, threads(pid)))
    peak = 0
    for i in range(walks):
        t0 = time.time()
        c = walk(port, work, connections)
        r = rss_kb(pid)
        peak = max(peak, r)
        print("walk %d: %d answered, %d failed, %.1f s; rss %d MB (%d threads)" %
              (i + 1, c["sent"], c["failed"], time.time() - t0, r // 1024, threads(pid)))
    waited = 0
    for mark in (5, 30, idle):
        if mark > idle or mark <= waited:
            continue
        time.sleep(mark - waited)
        waited = mark
        print("idle %d s: rss %d MB (%d threads)" % (waited, rss_kb(pid) // 1024, threads(pid)))
    print("RESULT peak_rss_mb=%d idle_rss_mb=%d" % (peak // 1024, rss_kb(pid) // 1024))


if __name__ == "__main__":
    main()
