#!/usr/bin/env python3
r"""Owed cache invalidations against a Redis that answers "not now", restarts, or comes back older.

Runs velkserver processes (one build or two side by side) over private Redis servers, a database of
their own on the MariaDB of scripts/services.sh, and probe_backend for the resource calls, and prints
what reads answered after a write whose invalidation Redis could not take at once:

  loading    Redis restarted from its saved data (--filler keys, so that it loads for a while) after
             an API-interface update made while it was down: the group read with its interfaces, on
             this server and on a second one started once Redis takes writes;
  misconf    a policy write while Redis refuses writes after a failed background save, then writes
             allowed again;
  clusterdown  the same on a private three-master cluster, a master of another slot stopped past the
             node timeout, then resumed;
  sigterm    the server stopped (SIGTERM) while it owes, Redis killed after a save that holds the
             entry, the server started again, then Redis started from that save; sigterm-grace: the
             same with a handler left past the grace period; sigterm-paused: Redis paused instead
             (what the paused Redis was sent runs when it resumes);
  snapshot   Redis killed and restarted from a snapshot older than the last write, which holds the
             entry that write invalidated (--snapshot-filler keys besides), read on this server and on
             a second one started once Redis takes writes.
  cleanup    two servers, Redis holding --cleanup-entries cache entries of ours (--filler keys of
             another program besides), 100 hardware records, runtime lists and outsourced-file
             records kept only in Redis, and another program's keys shaped like our entries or named
             like our generations; an interface renamed while Redis is down (owed), then Redis killed
             and restarted from a dump saved before: what survives the clean-up, how many servers
             ran one, how long the debt waited after Redis took writes, and how long the clean-up
             took. --cleanup-pause S pauses Redis S seconds as soon as a server claims the clean-up,
             so that it outlasts the 30 s lease.
  owed-load  --owed-rows invalidations left owed in the database by servers that stopped, and four
             idle servers running during a Redis outage, over a MariaDB of the probe's own: the rows
             per second they read (MariaDB's status counters, and the rows read from the table).
             --owed-first-id N gives the rows ids from N, as a table that has kept and removed
             debts before would (default 1).

  run_cache_probes.py --build NAME=VELKSERVER:SOURCE_TREE [--build ...] [--probe NAME ...]
      [--filler N] [--snapshot-filler N] [--cleanup-entries N] [--cleanup-pause S] [--owed-rows N] [--owed-window S]
      [--owed-first-id N]
      [--filler-size BYTES] [--observe S] [--observe-short S] [--backend PROBE_BACKEND]
The source tree gives the schema (db/schema.sql) and the working directory of its server; build
velkserver optimized (Release), and probe_backend in a build dir configured with -DVELK_BUILD_BENCH=ON
(default: build/bench). Needs MariaDB through VELK_TEST_MYSQL_* (eval "$(bash scripts/services.sh env)"):
each probe works in a database of its own and drops it. Run it pinned, e.g.
  taskset -c 6,7 python3 bench/cacheprobe/run_cache_probes.py \
    --build before=/tmp/old/build/bench/cmd/velkserver/velkserver:/tmp/old \
    --build after=build/bench/cmd/velkserver/velkserver:. --filler-size 64
VELK_PROBE_KEEP=1 keeps the servers' logs and Redis directories.
"""
import argparse
import fcntl
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

MYSQL = dict(host=os.environ.get("VELK_TEST_MYSQL_HOST", "127.0.0.1"),
             port=os.environ.get("VELK_TEST_MYSQL_PORT", "23306"),
             user=os.environ.get("VELK_TEST_MYSQL_USER", "velk"),
             password=os.environ.get("VELK_TEST_MYSQL_PASSWORD", "velk-local-pass"))
PORT_LOCKS = "/tmp/velk-test-ports"
_held = []
_procs = []  # every process started here, ended at exit


def reserve_port():
    """A loopback port reserved as the test support reserves them (a lock file held until exit)."""
    low, high = 32768, 60999
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(x) for x in f.read().split())
    lo, hi = (max(10000, low - 12000), low - 1) if low - 1 >= 12000 else (high + 1, 65535)
    os.makedirs(PORT_LOCKS, exist_ok=True)
    import random
    for _ in range(4000):
        port = random.randint(lo, hi)
        fd = os.open(f"{PORT_LOCKS}/{port}", os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            s.close()
            os.close(fd)
            continue
        s.close()
        _held.append(fd)
        return port
    sys.exit("no port")


def fresh(path, ext=""):
    """`path`, or with a number after it when a probe run before used it (a probe run again)."""
    n, out = 1, path
    while os.path.exists(out + ext):
        n += 1
        out = f"{path}.{n}"
    return out


# ---- a minimal RESP client -------------------------------------------------------------------

class ReplyError(Exception):
    pass


class Resp:
    def __init__(self, port, timeout=2.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def close(self):
        self.sock.close()

    def _line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _exact(self, n):
        while len(self.buf) < n + 2:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n + 2:]
        return data

    def _read(self):
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind == b"+":
            return rest.decode()
        if kind == b"-":
            return ReplyError(rest.decode())
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            return None if n < 0 else self._exact(n).decode(errors="replace")
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self._read() for _ in range(n)]
        raise ConnectionError("bad reply")

    def call(self, *args):
        out = b"*%d\r\n" % len(args)
        for a in args:
            a = str(a).encode()
            out += b"$%d\r\n%s\r\n" % (len(a), a)
        self.sock.sendall(out)
        return self._read()


def redis_call(port, *args, timeout=2.0):
    """The reply, a ReplyError for an error reply, or a ConnectionError/OSError for none."""
    try:
        c = Resp(port, timeout)
    except OSError as e:
        return e
    try:
        return c.call(*args)
    except OSError as e:
        return e
    finally:
        c.close()


class Redis:
    def __init__(self, root, name, extra=()):
        self.port = reserve_port()
        self.dir = fresh(os.path.join(root, name))
        os.makedirs(self.dir)
        self.extra = list(extra)
        self.proc = None

    @property
    def addr(self):
        return f"127.0.0.1:{self.port}"

    def start(self):
        args = ["redis-server", "--port", str(self.port), "--bind", "127.0.0.1", "--dir", self.dir,
                "--dbfilename", "dump.rdb", "--save", "", "--appendonly", "no", "--enable-debug-command", "local",
                "--logfile", os.path.join(self.dir, "redis.log")] + self.extra
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _procs.append(self.proc)
        for _ in range(200):
            r = redis_call(self.port, "PING")
            if r == "PONG" or (isinstance(r, ReplyError) and "LOADING" in str(r)):
                return
            time.sleep(0.02)
        sys.exit(f"redis on {self.port} did not start")

    def call(self, *args, timeout=2.0):
        return redis_call(self.port, *args, timeout=timeout)

    def wait_writable(self, limit=120):
        """The time (monotonic) at which a write first succeeded."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.call("SET", "probe:writable", "1", timeout=1.0) == "OK":
                return time.monotonic()
            time.sleep(0.01)
        sys.exit("redis never took writes")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()

    def pause(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)


# ---- the database ----------------------------------------------------------------------------

def mysql(sql, database=None, server=None):
    server = server or MYSQL
    args = ["mariadb", "--no-defaults", "-h", server["host"], "-P", str(server["port"]), "-u", server["user"],
            f"--password={server['password']}", "--batch", "--skip-column-names"]
    if database:
        args.append(database)
    r = subprocess.run(args, input=sql, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"mariadb: {r.stderr.strip()}")
    return r.stdout.strip()


class Database:
    def __init__(self, name, schema_file, server=None):
        self.name, self.server = name, server or MYSQL
        mysql(f"DROP DATABASE IF EXISTS `{name}`; CREATE DATABASE `{name}`;", server=self.server)
        with open(schema_file) as f:
            mysql(f.read(), name, self.server)

    def q(self, sql):
        return mysql(sql, self.name, self.server)

    def drop(self):
        mysql(f"DROP DATABASE IF EXISTS `{self.name}`;", server=self.server)


class PrivateMariaDB:
    """A MariaDB of the probe alone, so that its status counters count the servers' statements only
    (per table too: --userstat)."""

    def __init__(self, root, name):
        self.port = reserve_port()
        self.dir = fresh(os.path.join(root, name))
        os.makedirs(self.dir)
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        r = subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={self.dir}/data", f"--user={user}",
                            "--auth-root-authentication-method=socket", "--skip-test-db"], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"mariadb-install-db: {r.stdout[-500:]} {r.stderr[-500:]}")
        self.proc = subprocess.Popen(["mariadbd", "--no-defaults", f"--datadir={self.dir}/data", f"--port={self.port}",
                                      "--bind-address=127.0.0.1", f"--socket={self.dir}/mysqld.sock", f"--user={user}",
                                      "--skip-grant-tables", "--userstat=1", "--skip-log-bin",
                                      f"--log-error={self.dir}/error.log"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _procs.append(self.proc)
        self.conf = dict(host="127.0.0.1", port=str(self.port), user="root", password="")
        for _ in range(600):
            if subprocess.run(["mariadb-admin", "--no-defaults", "-h127.0.0.1", f"-P{self.port}", "-uroot", "ping"],
                              capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        sys.exit("the private MariaDB did not start")

    def status(self):
        """The global status counters, and the rows read from each table (schema.table: rows)."""
        out = {}
        for line in mysql("SHOW GLOBAL STATUS", server=self.conf).splitlines():
            k, _, v = line.partition("\t")
            if v.isdigit():
                out[k] = int(v)
        for line in mysql("SELECT CONCAT(TABLE_SCHEMA, '.', TABLE_NAME), ROWS_READ FROM "
                          "information_schema.TABLE_STATISTICS", server=self.conf).splitlines():
            k, _, v = line.partition("\t")
            out["rows_read:" + k] = int(v)
        return out

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


# ---- velkserver ------------------------------------------------------------------------------

class Server:
    def __init__(self, build, tmp, name, database, redis_hosts, backend, timeout_ms=3000, mysql_server=None):
        db = mysql_server or MYSQL
        self.build = build
        self.name = name
        self.port = reserve_port()
        base = fresh(os.path.join(tmp, name), ".log")
        self.cfg = base + ".yaml"
        self.log = base + ".log"
        services = "".join(
            f"  {s}:\n    name: {s}\n    target: {backend if s in ('authorization-grpc', 'application-grpc') else '127.0.0.1:1'}\n"
            for s in ("terminal-grpc", "terminal-user-grpc", "organization-grpc", "usergroup-grpc",
                      "authorization-grpc", "quillserver-grpc", "application-grpc", "krb5-grpc", "quilluser-grpc"))
        with open(self.cfg, "w") as f:
            f.write(f"""Name: {name}
Host: 127.0.0.1
Port: {self.port}
Timeout: {timeout_ms}
Log:
  Mode: console
  Encoding: json
  Level: info
database-config:
  host: {db['host']}
  port: {db['port']}
  database: {database}
  username: {db['user']}
  password: "{db['password']}"
  timeout: 5s
  idle: 5
  maximum: 20
redis-config:
  host: {redis_hosts}
  password: ""
  timeout: 2s
cache:
  timeout: 200ms
  validity: 24h
heartbeat-regulate:
  Enable: false
uuid:
  machineId: 9
application:
  auth-space-id: "1"
  crontab-ping-app:
    enable: false
dependent-service:
{services}""")
        self.proc = None

    def start(self):
        self.logf = open(self.log, "a")
        self.proc = subprocess.Popen([self.build.binary, "-f", self.cfg], cwd=self.build.root, stdout=self.logf,
                                     stderr=self.logf)
        _procs.append(self.proc)
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                sys.exit(f"{self.name} exited {self.proc.returncode}: {open(self.log).read()[-2000:]}")
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                c.request("GET", "/api/v2/statisticinfo")
                c.getresponse().read()
                c.close()
                return
            except OSError:
                time.sleep(0.05)
        sys.exit(f"{self.name} did not answer")

    def stop(self, sig=signal.SIGTERM, limit=60):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(limit)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.logf.close()
        return self.proc.returncode if self.proc else None

    def do(self, method, path, body, timeout=10):
        try:
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
            c.request(method, path, json.dumps(body), {"Content-Type": "application/json", "Accept-Language": "en"})
            r = c.getresponse()
            data = r.read()
            c.close()
            if r.status != 200:
                return {"http": r.status}
            return json.loads(data)
        except (OSError, ValueError) as e:
            return {"http": 0, "error": str(e)}

    def lines(self, *needles):
        """Log lines holding any of the needles (their "msg" and a few fields)."""
        out = []
        with open(self.log, errors="replace") as f:
            for line in f:
                if any(n in line for n in needles):
                    try:
                        d = json.loads(line)
                        keep = {k: d[k] for k in ("level", "msg", "count", "err", "key", "removed", "cost", "left",
                                                  "handlers") if k in d}
                        out.append(json.dumps(keep, ensure_ascii=False)[:300])
                    except ValueError:
                        out.append(line.strip()[:300])
        return out


def code(reply):
    return reply.get("code", f"http {reply.get('http')}")


# ---- reads -----------------------------------------------------------------------------------

def group_names(server, group_id):
    r = server.do("POST", "/api/v2/application/apiinterface/group/id",
                  {"id": group_id, "response_option": {"need_api_interfaces": True}})
    if r.get("code") != 0:
        return f"error {code(r)}"
    apis = (r.get("data") or {}).get("api_interface_group", {}).get("api_interfaces") or []
    return ",".join(a.get("name", "?") for a in apis) or "none"


def agent_policy(server):
    r = server.do("POST", "/api/v2/config/multi", {"need_agentjson_config": True})
    if r.get("code") != 0:
        return f"error {code(r)}"
    return ((r.get("data") or {}).get("agentjson_config") or {}).get("config_json", "none")


def set_agent_policy(server, text):
    return code(server.do("POST", "/api/v2/config/agent", {"config": {"config_json": text}}))


class Watch:
    """Reads `read()` every `every` s until stopped, keeping (monotonic time, answer)."""

    def __init__(self, read, every=0.1):
        self.read, self.every = read, every
        self.seen = []
        self.stop_ = threading.Event()
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        while not self.stop_.is_set():
            at = time.monotonic()
            self.seen.append((at, self.read()))
            self.stop_.wait(max(0.0, self.every - (time.monotonic() - at)))

    def stop(self):
        self.stop_.set()
        self.t.join()

    def summary(self, good, ready):
        """Counts of answers, and of the reads from `ready` on: how many were wrong, the last wrong one
        and the first right one from which all stay right, in seconds after `ready`."""
        counts = {}
        for _, a in self.seen:
            counts[a] = counts.get(a, 0) + 1
        after = [(t, a) for t, a in self.seen if t >= ready]
        wrong = [t for t, a in after if a != good]
        settled = None
        for t, a in reversed(after):
            if a != good:
                break
            settled = t - ready
        return dict(counts=counts, reads_after_ready=len(after), wrong_after_ready=len(wrong),
                    last_wrong_after_ready=round(max(wrong) - ready, 2) if wrong else None,
                    right_for_good_from=None if settled is None else round(settled, 2))


def observe(seconds, good, ready, what, watches):
    """Lets `watches` ({label: Watch}) read for `seconds`, then prints and returns their summaries."""
    time.sleep(seconds)
    for w in watches.values():
        w.stop()
    out = {}
    for label, w in watches.items():
        out[label] = w.summary(good, ready)
        show(f"{label} reads (s after {what})", out[label])
    return out


def populated_redis(ctx, name, keys):
    """A private Redis holding `keys` filler keys besides what the probe puts there."""
    redis = Redis(ctx.tmp, name)
    redis.start()
    if keys:
        redis.call("DEBUG", "POPULATE", keys, "filler", ctx.filler_size, timeout=600)
    return redis


def save(redis):
    t = time.monotonic()
    if redis.call("SAVE", timeout=600) != "OK":
        sys.exit("save failed")
    return time.monotonic() - t


def end(redises, db, *servers):
    for server in servers:
        server.stop()
    for redis in redises:
        redis.kill()
    db.drop()


def ttl(redis, key):
    r = redis.call("PTTL", key)
    return round(r / 1000, 1) if isinstance(r, int) and r >= 0 else r


def entry_value(redis, key):
    r = redis.call("GET", key)
    if isinstance(r, str):
        try:
            return json.loads(r).get("value")
        except ValueError:
            return r[:80]
    return r


def show(label, value):
    print(f"  {label}: {value}", flush=True)


# ---- the probes ------------------------------------------------------------------------------

def make_interface(server, db, name):
    g = server.do("POST", "/api/v2/application/apiinterface/group/create",
                  {"name": f"grp-{name}", "create_by_user_id": 7, "create_by_user_name": "probe"})
    if g.get("code") != 0:
        sys.exit(f"group create: {g}")
    gid = db.q(f"SELECT id FROM api_interface_group WHERE name='grp-{name}'")
    a = server.do("POST", "/api/v2/application/apiinterface/create",
                  {"name": name, "api_path": f"/{name}", "api_method": "GET", "group_id": gid,
                   "create_by_user_id": 7, "create_by_user_name": "probe"})
    if a.get("code") != 0:
        sys.exit(f"interface create: {a}")
    aid = db.q(f"SELECT id FROM api_interface WHERE name='{name}'")
    return gid, aid


def probe_loading(ctx, build):
    print(f"[{build.name}] loading: Redis restarted from its saved data ({ctx.filler} filler keys of "
          f"{ctx.filler_size or 'default'} bytes) after an "
          f"API-interface update made while it was down", flush=True)
    redis = populated_redis(ctx, f"{build.name}-loading", ctx.filler)
    db = ctx.database(build, "loading")
    a = Server(build, ctx.tmp, f"{build.name}-loading-a", db.name, redis.addr, ctx.backend)
    a.start()
    gid, aid = make_interface(a, db, "old-name")
    # A read by id fills the interface's entry; the group read takes it from the cache.
    by_id = a.do("POST", "/api/v2/application/apiinterface/id", {"id": aid})
    first = group_names(a, gid)
    key = f"apiInterface:id:{aid}"
    show("read by id (fills the cache), then the group read", f"code {code(by_id)}, {first}; entry {key} in Redis: "
         f"{entry_value(redis, key) is not None}")
    took = save(redis)
    show("saved", f"{redis.call('DBSIZE')} keys in {took:.1f} s")
    redis.kill()
    up = a.do("PUT", "/api/v2/application/apiinterface/update", {"id": aid, "name": "new-name", "update_by_user_id": 7})
    show("update while Redis is down", f"code {code(up)}; table: {db.q(f'SELECT name FROM api_interface WHERE id={aid!r}')}")
    time.sleep(0.5)
    t0 = time.monotonic()
    wa = Watch(lambda: group_names(a, gid))
    redis.start()
    ready = redis.wait_writable(600)
    show("Redis LOADING", f"{ready - t0:.1f} s from its start until it took a write")
    b = Server(build, ctx.tmp, f"{build.name}-loading-b", db.name, redis.addr, ctx.backend)
    b.start()
    wb = Watch(lambda: group_names(b, gid))
    show("second server answering", f"{time.monotonic() - ready:.1f} s after Redis took writes")
    got = observe(ctx.observe, "new-name", ready, "Redis took writes; A from Redis's start",
                  {"server A": wa, "server B": wb})
    show("entry in Redis now", f"{entry_value(redis, key)}; TTL {ttl(redis, key)} s")
    for line in a.lines("refused a cache invalidation", "owed", "another instance", "unpaid"):
        show("A log", line)
    end([redis], db, a, b)
    return got


def cached_policy(server, redis, db):
    """Policy v1 stored and read (so cached); sends v2 later."""
    c = set_agent_policy(server, "v1")
    got = agent_policy(server)
    show("policy v1 written and read", f"code {c}, read {got}; entry Agentjson in Redis: "
         f"{entry_value(redis, 'Agentjson') is not None}")


def stored_policy(db):
    return db.q("SELECT content FROM velk_config WHERE id='agentjson'")


def probe_misconf(ctx, build):
    print(f"[{build.name}] misconf: a policy write while Redis refuses writes after a failed background save",
          flush=True)
    redis = Redis(ctx.tmp, f"{build.name}-misconf")
    redis.start()
    db = ctx.database(build, "misconf")
    a = Server(build, ctx.tmp, f"{build.name}-misconf-a", db.name, redis.addr, ctx.backend)
    a.start()
    b = Server(build, ctx.tmp, f"{build.name}-misconf-b", db.name, redis.addr, ctx.backend)
    b.start()
    cached_policy(a, redis, db)
    show("second server's read before", agent_policy(b))
    # A background save whose child dies by a signal other than SIGUSR1 counts as failed: Redis
    # refuses writes from then on (stop-writes-on-bgsave-error yes, the default), when it has a
    # save point.
    redis.call("CONFIG", "SET", "save", "3600 1")
    redis.call("CONFIG", "SET", "rdb-key-save-delay", "1000000")
    redis.call("BGSAVE")
    child = None
    for _ in range(100):
        kids = subprocess.run(["pgrep", "-P", str(redis.proc.pid)], capture_output=True, text=True).stdout.split()
        if kids:
            child = int(kids[0])
            break
        time.sleep(0.02)
    os.kill(child, signal.SIGKILL)
    for _ in range(200):
        if isinstance(redis.call("SET", "probe:w", "1"), ReplyError):
            break
        time.sleep(0.02)
    show("Redis now answers a write", redis.call("SET", "probe:w", "1"))
    w = set_agent_policy(a, "v2")
    show("policy v2 write", f"code {w}; table: {stored_policy(db)}")
    reads = [agent_policy(a) for _ in range(39)]
    show("39 reads while writes are refused", {x: reads.count(x) for x in set(reads)})
    reads = [agent_policy(b) for _ in range(39)]
    show("39 reads on a second server meanwhile", {x: reads.count(x) for x in set(reads)})
    show("entry in Redis", f"{entry_value(redis, 'Agentjson')}; TTL {ttl(redis, 'Agentjson')} s")
    redis.call("CONFIG", "SET", "rdb-key-save-delay", "0")
    t0 = time.monotonic()
    redis.call("BGSAVE")
    ready = redis.wait_writable(60)
    show("writes allowed again", f"{ready - t0:.2f} s after a good background save began")
    got = observe(ctx.observe_short, "v2", ready, "writes are allowed",
                  {"server A": Watch(lambda: agent_policy(a)), "server B": Watch(lambda: agent_policy(b))})
    show("entry in Redis now", f"{entry_value(redis, 'Agentjson')}; TTL {ttl(redis, 'Agentjson')} s")
    for line in a.lines("refused a cache invalidation", "owed", "another instance"):
        show("A log", line)
    end([redis], db, a, b)
    return got


def probe_clusterdown(ctx, build):
    print(f"[{build.name}] clusterdown: a policy write while a master of another slot is stopped past the node "
          f"timeout", flush=True)
    nodes = [Redis(ctx.tmp, f"{build.name}-cluster-{i}", ["--cluster-enabled", "yes", "--cluster-node-timeout", "1000",
                                                            "--cluster-config-file", "nodes.conf"]) for i in range(3)]
    for n in nodes:
        n.start()
    r = subprocess.run(["redis-cli", "--cluster", "create"] + [n.addr for n in nodes] +
                       ["--cluster-replicas", "0", "--cluster-yes"], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"cluster create: {r.stdout[-500:]} {r.stderr[-500:]}")
    for _ in range(300):
        if all("cluster_state:ok" in str(n.call("CLUSTER", "INFO")) for n in nodes):
            break
        time.sleep(0.1)
    slot = nodes[0].call("CLUSTER", "KEYSLOT", "Agentjson")
    owner = None
    for n in nodes:
        me = n.call("CLUSTER", "MYID")
        for line in n.call("CLUSTER", "NODES").splitlines():
            f = line.split()
            if f[0] == me:
                for rng in f[8:]:
                    lo, _, hi = rng.partition("-")
                    if int(lo) <= slot <= int(hi or lo):
                        owner = n
    other = next(n for n in nodes if n is not owner)
    db = ctx.database(build, "clusterdown")
    a = Server(build, ctx.tmp, f"{build.name}-cluster-a", db.name, ",".join(n.addr for n in nodes), ctx.backend)
    a.start()
    cached_policy(a, owner, db)
    other.pause()
    t = time.monotonic()
    while "cluster_state:fail" not in str(owner.call("CLUSTER", "INFO")):
        if time.monotonic() - t > 30:
            sys.exit("the cluster never failed")
        time.sleep(0.05)
    show("cluster down", f"{time.monotonic() - t:.1f} s after another master stopped; a write to the entry's "
         f"node answers {owner.call('SET', 'Agentjson-probe', '1')}")
    w = set_agent_policy(a, "v2")
    show("policy v2 write", f"code {w}; table: {stored_policy(db)}")
    reads = [agent_policy(a) for _ in range(39)]
    show("39 reads while the cluster is down", {x: reads.count(x) for x in set(reads)})
    t0 = time.monotonic()
    other.resume()
    while "cluster_state:ok" not in str(owner.call("CLUSTER", "INFO")):
        if time.monotonic() - t0 > 60:
            sys.exit("the cluster never came back")
        time.sleep(0.01)
    ready = time.monotonic()
    show("cluster ok again", f"{ready - t0:.1f} s after the master resumed")
    got = observe(ctx.observe_short, "v2", ready, "the cluster is ok", {"server A": Watch(lambda: agent_policy(a))})
    show("entry in Redis now", f"{entry_value(owner, 'Agentjson')}; TTL {ttl(owner, 'Agentjson')} s")
    for line in a.lines("refused a cache invalidation", "owed", "another instance"):
        show("A log", line)
    end(nodes, db, a)
    return got


def probe_sigterm(ctx, build, past_grace=False, outage="killed"):
    """The server stopped while it owes, then started again while Redis is still out, then Redis back.
    killed: Redis saved with the entry cached, killed, and started again from that save (the restarted
    server has never seen the former instance); paused: Redis stopped with SIGSTOP and resumed."""
    what = "a handler past the grace period" if past_grace else "no handler running"
    tag = f"sigterm-{outage}{'-grace' if past_grace else ''}"
    print(f"[{build.name}] {tag}: the server stopped while it owes (Redis {outage}), {what}, started again, then "
          f"Redis back", flush=True)
    redis = Redis(ctx.tmp, f"{build.name}-{tag}")
    redis.start()
    db = ctx.database(build, tag)
    a = Server(build, ctx.tmp, f"{build.name}-{tag}-a", db.name, redis.addr, ctx.backend,
               timeout_ms=40000 if past_grace else 3000)
    a.start()
    cached_policy(a, redis, db)
    if past_grace:
        _, hid = make_interface(a, db, "hang-probe")
    if outage == "paused":
        redis.pause()
    else:
        save(redis)
        redis.kill()
    w = set_agent_policy(a, "v2")
    show(f"policy v2 write with Redis {outage}", f"code {w}; table: {stored_policy(db)}")
    if past_grace:
        # The backend holds this update 30 s, past the server's 10 s grace.
        threading.Thread(target=lambda: a.do("PUT", "/api/v2/application/apiinterface/update",
                                             {"id": hid, "name": "hang-probe-2", "update_by_user_id": 7},
                                             timeout=60), daemon=True).start()
        time.sleep(1)
    t = time.monotonic()
    rc = a.stop()
    show("SIGTERM", f"exit status {rc} after {time.monotonic() - t:.1f} s")
    for line in a.lines("unpaid", "owed", "handlers still running", "kept"):
        show("A log at stop", line)
    owed_rows = db.q("SELECT COUNT(*) FROM cache_invalidation_owed") if "cache_invalidation_owed" in db.q(
        "SHOW TABLES") else "no table"
    show("rows of cache_invalidation_owed", owed_rows)
    a2 = Server(build, ctx.tmp, f"{build.name}-{tag}-a2", db.name, redis.addr, ctx.backend)
    a2.start()
    time.sleep(0.5)
    if outage == "paused":
        redis.resume()
    else:
        redis.start()
    ready = redis.wait_writable(30)
    show("Redis back", f"entry: {entry_value(redis, 'Agentjson')}, TTL {ttl(redis, 'Agentjson')} s")
    got = observe(ctx.observe_short, "v2", ready, "Redis is back",
                  {"the restarted server": Watch(lambda: agent_policy(a2))})
    show("entry in Redis now", f"{entry_value(redis, 'Agentjson')}; TTL {ttl(redis, 'Agentjson')} s")
    if owed_rows != "no table":
        show("rows of cache_invalidation_owed now", db.q("SELECT COUNT(*) FROM cache_invalidation_owed"))
    for line in a2.lines("owed", "another instance", "unpaid"):
        show("A2 log", line)
    end([redis], db, a2)
    return got


def probe_snapshot(ctx, build):
    print(f"[{build.name}] snapshot: Redis restarted from a snapshot older than the last write "
          f"({ctx.snapshot_filler} filler keys)", flush=True)
    redis = populated_redis(ctx, f"{build.name}-snapshot", ctx.snapshot_filler)
    db = ctx.database(build, "snapshot")
    a = Server(build, ctx.tmp, f"{build.name}-snapshot-a", db.name, redis.addr, ctx.backend)
    a.start()
    cached_policy(a, redis, db)
    save(redis)
    w = set_agent_policy(a, "v2")
    show("policy v2 written with Redis up, after the snapshot", f"code {w}; read {agent_policy(a)}; entry in Redis: "
         f"{entry_value(redis, 'Agentjson')}")
    redis.kill()
    t0 = time.monotonic()
    redis.start()
    ready = redis.wait_writable(600)
    show("Redis back from the snapshot", f"took writes {ready - t0:.1f} s after its start; entry: "
         f"{entry_value(redis, 'Agentjson')}, TTL {ttl(redis, 'Agentjson')} s")
    wa = Watch(lambda: agent_policy(a))
    b = Server(build, ctx.tmp, f"{build.name}-snapshot-b", db.name, redis.addr, ctx.backend)
    b.start()
    got = observe(ctx.observe if ctx.snapshot_filler else ctx.observe_short, "v2", ready,
                  "Redis is back; B started then", {"server A": wa, "server B": Watch(lambda: agent_policy(b))})
    show("entry in Redis now", f"{entry_value(redis, 'Agentjson')}; TTL {ttl(redis, 'Agentjson')} s")
    for line in a.lines("another instance", "owed"):
        show("A log", line)
    end([redis], db, a, b)
    return got


def first_line_time(servers, needle, since, limit):
    """Seconds after `since` at which a log line holding `needle` first showed on any of `servers`
    (polled every 20 ms), or None within `limit` s."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        for server in servers:
            with open(server.log, errors="replace") as f:
                if needle in f.read():
                    return round(time.monotonic() - since, 2)
        time.sleep(0.02)
    return None


def probe_cleanup(ctx, build):
    print(f"[{build.name}] cleanup: Redis killed and restarted from a dump holding {ctx.cleanup_entries} cache "
          f"entries of ours, {ctx.filler} keys of another program, and records kept only in Redis; "
          f"an interface renamed while Redis was down", flush=True)
    redis = populated_redis(ctx, f"{build.name}-cleanup", ctx.filler)
    db = ctx.database(build, "cleanup")
    a = Server(build, ctx.tmp, f"{build.name}-cleanup-a", db.name, redis.addr, ctx.backend)
    a.start()
    b = Server(build, ctx.tmp, f"{build.name}-cleanup-b", db.name, redis.addr, ctx.backend)
    b.start()
    gid, aid = make_interface(a, db, "old-name")
    a.do("POST", "/api/v2/application/apiinterface/id", {"id": aid})
    show("group read before", group_names(a, gid))
    cached_policy(a, redis, db)
    redis.call("EVAL", "for i = 1, tonumber(ARGV[1]) do redis.call('SET', 'apiInterface:id:fill' .. i, "
               "'{\"value\":\"NULL\",\"expired\":0}') end return 1", "0", ctx.cleanup_entries, timeout=600)
    # Records kept only in the cache, as the server stores them, and another program's keys.
    meta = json.dumps({"terminal_id": "t0", "hardware_cpu": "cpu", "hardware_disk": "disk"})
    for i in range(100):
        redis.call("SET", f"HARDWARE:META:t{i}", json.dumps({"value": json.loads(meta), "expired": 0},
                                                             separators=(",", ":")))
        redis.call("SET", f"HARDWARE:RT:t{i}", json.dumps({"value": [{"terminal_id": f"t{i}"}] * 3, "expired": 0},
                                                           separators=(",", ":")))
        redis.call("SET", f"OutSourceFile:a{i}", json.dumps({"value": "host", "expired": 0}, separators=(",", ":")))
        redis.call("SET", f"other:{i}", json.dumps({"value": i, "expired": 0}, separators=(",", ":")))
        redis.call("SET", f"other:{i}#generation", f"0123abcd:{i}")
    groups = {"HARDWARE:META:*": 100, "HARDWARE:RT:*": 100, "OutSourceFile:*": 100, "other:*": 200,
              "filler:*": ctx.filler, "apiInterface:id:fill*": ctx.cleanup_entries}

    def counts():
        out = {}
        for pattern in groups:
            n, cursor = 0, "0"
            while True:
                r = redis.call("SCAN", cursor, "MATCH", pattern, "COUNT", 10000, timeout=60)
                cursor, n = r[0], n + len(r[1])
                if cursor == "0":
                    break
            out[pattern] = n
        return out
    meta_code = code(a.do("POST", "/api/v2/terminal/hardware/meta", {"terminal_id": "t1"}))
    show("before the restart", f"{counts()}; hardware meta read: code {meta_code}")
    took = save(redis)
    show("saved", f"{redis.call('DBSIZE')} keys in {took:.1f} s")
    redis.kill()
    up = a.do("PUT", "/api/v2/application/apiinterface/update", {"id": aid, "name": "new-name", "update_by_user_id": 7})
    show("update while Redis is down", f"code {code(up)}")
    time.sleep(0.5)
    t0 = time.monotonic()
    redis.start()
    ready = redis.wait_writable(600)
    show("Redis back from the dump", f"took writes {ready - t0:.1f} s after its start")
    claims = Claims(db, ready, redis, ctx.cleanup_pause)
    wa = Watch(lambda: group_names(a, gid))
    wb = Watch(lambda: group_names(b, gid))
    wm = Watch(lambda: code(a.do("POST", "/api/v2/terminal/hardware/meta", {"terminal_id": "t1"})), every=0.2)
    paid = first_line_time([a], "cache invalidations owed are paid", ready, 120)
    removed = first_line_time([a, b], "another instance are removed", ready, 300)
    got = observe(ctx.observe_short, "new-name", ready, "Redis took writes", {"server A": wa, "server B": wb})
    wm.stop()
    claims.stop(limit=300)
    show("hardware meta reads after the restart (codes)", wm.summary(0, ready)["counts"])
    show("debt paid (s after Redis took writes)", paid)
    show("first clean-up done (s after Redis took writes)", removed)
    show("claims of the clean-up (s after Redis took writes)", claims.claimed)
    show("clean-up recorded done (s after Redis took writes)", claims.done)
    show("servers that ran a clean-up",
         sum(1 for s in (a, b) if s.lines("another instance are removed")))
    show("servers that stopped a clean-up another server took over",
         sum(1 for s in (a, b) if s.lines("is another server's now")))
    after = counts()
    show("kept after the clean-up", {k: f"{after[k]}/{groups[k]}" for k in groups})
    show("hardware meta read now", code(a.do("POST", "/api/v2/terminal/hardware/meta", {"terminal_id": "t1"})))
    for line in a.lines("another instance", "owed are paid", "another server") + b.lines("another instance",
                                                                                           "another server"):
        show("log", line)
    end([redis], db, a, b)
    got.update(paid=paid, removed=removed, kept=after, claims=claims.claimed, done=claims.done)
    return got


class Claims:
    """Watches the table of Redis instances every 50 ms from `since`: when each server claimed the
    clean-up, and when it was recorded done. With `pause` s, Redis is paused (SIGSTOP) for that long
    as soon as the first claim shows, so that the clean-up outlasts a lease of less."""

    def __init__(self, db, since, redis, pause):
        self.db, self.since, self.redis, self.pause = db, since, redis, pause
        self.claimed, self.done = {}, None
        self.stop_ = threading.Event()
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        paused = False
        while not self.stop_.is_set():
            for line in self.db.q("SELECT cleaned, cleaner FROM cache_redis_instance").splitlines():
                cleaned, _, cleaner = line.partition("\t")
                at = round(time.monotonic() - self.since, 2)
                if cleaned == "0" and cleaner and cleaner not in self.claimed:
                    self.claimed[cleaner] = at
                    if self.pause and not paused:
                        paused = True
                        self.redis.pause()
                        show("Redis paused", f"{self.pause} s, at {at} s")
                        threading.Timer(self.pause, self.redis.resume).start()
                if cleaned == "1" and self.claimed and self.done is None:
                    self.done = at
                    return
            time.sleep(0.05)

    def stop(self, limit):
        """Waits until the clean-up is recorded done (at most `limit` s), then stops watching."""
        self.t.join(limit)
        self.stop_.set()
        self.t.join()


def probe_owed_load(ctx, build):
    print(f"[{build.name}] owed-load: {ctx.owed_rows} owed invalidations left in the database by servers that "
          f"stopped, 4 idle servers running during a Redis outage: the rows they read from MariaDB", flush=True)
    maria = PrivateMariaDB(ctx.tmp, f"{build.name}-owed-mariadb")
    db = Database(f"velk_cacheprobe_{build.name}_owed", os.path.join(build.root, "db/schema.sql"), maria.conf)
    redis = Redis(ctx.tmp, f"{build.name}-owed")
    redis.start()
    servers = [Server(build, ctx.tmp, f"{build.name}-owed-{i}", db.name, redis.addr, ctx.backend, mysql_server=maria.conf)
               for i in range(4)]
    for server in servers:
        server.start()
    redis.kill()
    if ctx.owed_first_id > 1:
        db.q(f"ALTER TABLE cache_invalidation_owed AUTO_INCREMENT = {ctx.owed_first_id}")
    db.q("INSERT INTO cache_invalidation_owed (cache_key, writers) SELECT CONCAT('apiInterface:id:owed', seq), '' "
         f"FROM seq_1_to_{ctx.owed_rows}")
    end_at = time.monotonic() + 120
    while time.monotonic() < end_at:
        if all(s.lines("owed by stopped servers are taken on") for s in servers):
            break
        time.sleep(0.2)
    show("taken on", [s.lines("owed by stopped servers are taken on") for s in servers])
    time.sleep(3)
    before, t0 = maria.status(), time.monotonic()
    time.sleep(ctx.owed_window)
    after, t1 = maria.status(), time.monotonic()
    per_s = {k: round((after.get(k, 0) - before.get(k, 0)) / (t1 - t0), 1)
             for k in ("Innodb_rows_read", "Handler_read_key", "Handler_read_next", "Handler_read_rnd_next",
                       "Com_select", f"rows_read:{db.name}.cache_invalidation_owed")}
    show(f"per second over {t1 - t0:.1f} s, 4 servers", per_s)
    show("rows of cache_invalidation_owed", db.q("SELECT COUNT(*) FROM cache_invalidation_owed"))
    for server in servers:
        server.stop()
    db.drop()
    maria.stop()
    return per_s


class Build:
    def __init__(self, given):
        self.name, rest = given.split("=", 1)
        self.binary, self.root = rest.split(":", 1)


class Ctx:
    pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", action="append", required=True)
    p.add_argument("--probe", action="append")
    p.add_argument("--filler", type=int, default=4000000)
    p.add_argument("--snapshot-filler", type=int, default=0)
    p.add_argument("--cleanup-entries", type=int, default=100000)
    p.add_argument("--cleanup-pause", type=float, default=0.0,
                   help="cleanup: pause Redis this many seconds once the clean-up is claimed (0: no pause)")
    p.add_argument("--owed-rows", type=int, default=100000)
    p.add_argument("--owed-window", type=float, default=20.0, help="owed-load: seconds measured")
    p.add_argument("--owed-first-id", type=int, default=1, help="owed-load: the first owed row's id")
    p.add_argument("--filler-size", type=int, default=0, help="bytes of each filler value (0: Redis's own)")
    p.add_argument("--observe", type=float, default=40.0)
    p.add_argument("--observe-short", type=float, default=10.0)
    p.add_argument("--backend", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "../../build/bench/bench/cacheprobe/probe_backend"))
    args = p.parse_args()
    probes = args.probe or ["loading", "misconf", "clusterdown", "sigterm", "sigterm-grace", "sigterm-paused",
                            "snapshot", "cleanup", "owed-load"]
    ctx = Ctx()
    ctx.filler, ctx.snapshot_filler, ctx.filler_size = args.filler, args.snapshot_filler, args.filler_size
    ctx.cleanup_entries, ctx.cleanup_pause = args.cleanup_entries, args.cleanup_pause
    ctx.owed_rows, ctx.owed_window, ctx.owed_first_id = args.owed_rows, args.owed_window, args.owed_first_id
    ctx.observe, ctx.observe_short = args.observe, args.observe_short
    ctx.tmp = tempfile.mkdtemp(prefix="velk_cacheprobe.")
    backend = subprocess.Popen([args.backend], stdout=subprocess.PIPE, text=True)
    line = []
    while not line or line[0] != "ready":
        text = backend.stdout.readline()
        if not text:
            sys.exit("probe_backend did not start")
        line = text.split()
    ctx.backend = line[1]
    # Its log lines are not read: drain them.
    threading.Thread(target=lambda: backend.stdout.read(), daemon=True).start()
    made = []

    def database(build, probe):
        d = Database(f"velk_cacheprobe_{os.getpid()}_{build.name}_{probe}", os.path.join(build.root, "db/schema.sql"))
        made.append(d)
        return d
    ctx.database = database
    print(f"machine: {os.cpu_count()} cores, affinity {sorted(os.sched_getaffinity(0))}, load average "
          f"{open('/proc/loadavg').read().split()[:3]}; logs in {ctx.tmp}", flush=True)
    try:
        for probe in probes:
            for given in args.build:
                build = Build(given)
                if probe == "loading":
                    probe_loading(ctx, build)
                elif probe == "misconf":
                    probe_misconf(ctx, build)
                elif probe == "clusterdown":
                    probe_clusterdown(ctx, build)
                elif probe == "sigterm":
                    probe_sigterm(ctx, build)
                elif probe == "sigterm-grace":
                    probe_sigterm(ctx, build, past_grace=True)
                elif probe == "sigterm-paused":
                    probe_sigterm(ctx, build, outage="paused")
                elif probe == "snapshot":
                    probe_snapshot(ctx, build)
                elif probe == "cleanup":
                    probe_cleanup(ctx, build)
                elif probe == "owed-load":
                    probe_owed_load(ctx, build)
    finally:
        for proc in _procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
                proc.wait()
        backend.terminate()
        backend.wait()
        for d in made:
            d.drop()
        if not os.environ.get("VELK_PROBE_KEEP"):
            shutil.rmtree(ctx.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
