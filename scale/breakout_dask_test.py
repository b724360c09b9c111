"""Tests of scale/breakout-dask on a local cluster: a worker killed while it
holds a shard, reruns over a grown log, and the errors it must name.

    python3 scale/breakout_dask_test.py BUILD_DIR

BUILD_DIR holds the breakout program. Exits 77 (skipped) when this Python
has no Dask distributed. Everything listens on 127.0.0.1; every wait is bounded.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "breakout-dask")
GENLOG = os.path.join(HERE, "..", "tools", "genlog.py")
BUILD = None  # set from the command line
REPORTS = ("PathBreakout", "DetailedBreakout")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for(what, timeout):
    """Polls what() until it is true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = what()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("gave up waiting after %d s" % timeout)


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="breakout-dask-test.")
        self.breakout = os.path.join(BUILD, "breakout")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def genlog(self, name, lines, seed):
        subprocess.run([sys.executable, GENLOG, "--lines", str(lines), "--seed", str(seed),
                        "-o", self.path(name)], check=True)
        return self.path(name)

    def one_run(self, state, out, *logs):
        subprocess.run([self.breakout, "-q", "-s", self.path(state), "-o", self.path(out), *logs],
                       check=True, timeout=300)

    def runner(self, *args, env=None):
        return subprocess.Popen([sys.executable, RUNNER, "--breakout", self.breakout, *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=self.tmp)

    def run_runner(self, *args):
        p = self.runner(*args)
        out, err = p.communicate(timeout=300)
        return p.returncode, err.decode()

    def assert_same_report(self, want_state, want_dir, got_state, got_dir):
        """Every page alike, index.html but for its list of this run's logs,
        and each report's fragment printed from the two states alike."""
        def files(d):
            return sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs)

        want, got = self.path(want_dir), self.path(got_dir)
        self.assertEqual(files(want), files(got))
        for name in files(want):
            a, b = read(os.path.join(want, name)), read(os.path.join(got, name))
            if name == "index.html":
                a, b = (b"\n".join(l for l in x.split(b"\n") if b" read this run<" not in l) for x in (a, b))
            self.assertTrue(a == b, "%s differs" % name)
        for report in REPORTS:
            printed = [subprocess.run([self.breakout, "-q", "-s", self.path(s), "--print", report],
                                      check=True, capture_output=True, timeout=300).stdout
                       for s in (want_state, got_state)]
            self.assertTrue(printed[0] == printed[1], "--print %s differs" % report)
            self.assertGreater(len(printed[0]), 1000)

    def test_a_killed_worker_s_shard_runs_again_and_the_report_is_one_run_s(self):
        log = self.genlog("access.log", 40000, 7)
        self.one_run("one.state", "one", log)
        hold = self.path("hold")
        os.mkdir(hold)
        env = dict(os.environ, BREAKOUT_DASK_TEST_HOLD="shard-5:" + hold)
        p = self.runner("--local", "4", "--split", "8", "-s", "dask.state", "-o", "dask", log, env=env)
        try:
            held = wait_for(lambda: glob.glob(os.path.join(hold, "held.*")), 120)[0]
            pid, scratch = read(held).decode().split()
            pid = int(pid)
            import psutil
            tree = [psutil.Process(p.pid)] + psutil.Process(p.pid).children(recursive=True)
            self.assertIn(pid, [t.pid for t in tree], "the held task is not in one of the runner's workers")
            self.assertGreaterEqual(len(tree), 5)  # the runner and 4 workers
            listening = []
            for t in tree:
                try:
                    listening += [(t.pid, c.laddr) for c in t.connections(kind="inet")
                                  if c.status == psutil.CONN_LISTEN]
                except (psutil.Error, OSError):
                    pass  # a process that has ended meanwhile
            self.assertGreaterEqual(len(listening), 9)  # the scheduler's 2, 4 nannies', 4 workers' 2 each
            for owner, addr in listening:
                self.assertEqual(addr.ip, "127.0.0.1", "process %d listens on %s:%d" % (owner, *addr))

            os.kill(pid, signal.SIGKILL)
            wait_for(lambda: not psutil.pid_exists(pid) or psutil.Process(pid).status() == psutil.STATUS_ZOMBIE, 30)
            # What the killed attempt left is never taken: a damaged part state
            # where it was working would fail the run if it were read.
            with open(os.path.join(scratch, "part.state"), "wb") as f:
                f.write(b"\x89BRKST\r\n damaged")
            open(os.path.join(hold, "release"), "w").close()
            out, err = p.communicate(timeout=300)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=60)
        self.assertEqual(p.returncode, 0, err.decode())
        self.assertRegex(err.decode(), r"\b(\d+) of \1 tasks done\n")
        self.assert_same_report("one.state", "one", "dask.state", "dask")
        self.assertEqual(glob.glob(self.path(".dask.state.*")), [], "the work directory is left behind")

    def test_reruns_add_only_what_is_new(self):
        # A plain log cut in pieces and a compressed one, which is not cut;
        # then the plain one grows, and both are given again.
        whole = self.genlog("whole.log", 30000, 11)
        gz = self.genlog("other.log.gz", 5000, 12)
        data = read(whole)
        cut = data.index(b"\n", len(data) // 2) + 1
        log = self.path("access.log")
        with open(log, "wb") as f:
            f.write(data[:cut])
        self.one_run("one.state", "one", log, gz)
        status, err = self.run_runner("--local", "2", "--split", "3", "-s", "dask.state", "-o", "dask", log, gz)
        self.assertEqual(status, 0, err)
        self.assert_same_report("one.state", "one", "dask.state", "dask")

        with open(log, "ab") as f:
            f.write(data[cut:])
        self.one_run("one.state", "one", log, gz)
        status, err = self.run_runner("--local", "2", "--split", "3", "-q", "-s", "dask.state", "-o", "dask",
                                      log, gz, log)
        self.assertEqual((status, err), (0, ""))
        self.assert_same_report("one.state", "one", "dask.state", "dask")

        status, err = self.run_runner("--local", "2", "--split", "3", "-s", "dask.state", "-o", "dask", log, gz)
        self.assertEqual(status, 0, err)
        self.assertIn(" 0 lines, 0 records", err)
        self.assert_same_report("one.state", "one", "dask.state", "dask")

    def test_a_cluster_started_apart_runs_it_through_scheduler(self):
        # A scheduler and two workers as `dask scheduler` and `dask worker`
        # start them, on 127.0.0.1, and two logs in pieces.
        logs = [self.genlog("a.log", 8000, 21), self.genlog("b.log", 8000, 22)]
        self.one_run("one.state", "one", *logs)
        local = ["--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0"]
        started = []
        try:
            started.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0", *local,
                 "--scheduler-file", self.path("scheduler.json")], stderr=subprocess.DEVNULL))
            address = wait_for(lambda: self.scheduler_address(), 60)
            started.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nworkers", "2",
                 "--nthreads", "1", "--local-directory", self.path("workers"), *local],
                stderr=subprocess.DEVNULL))
            status, err = self.run_runner("--scheduler", address, "--split", "3", "-s", "dask.state",
                                          "-o", "dask", *logs)
        finally:
            for p in reversed(started):
                p.terminate()
            for p in reversed(started):
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=30)
        self.assertEqual(status, 0, err)
        self.assert_same_report("one.state", "one", "dask.state", "dask")

        status, err = self.run_runner("--scheduler", address, "-s", "s", *logs)
        self.assertEqual(status, 1, err)
        self.assertIn("--scheduler " + address, err)

    def scheduler_address(self):
        try:
            import json
            with open(self.path("scheduler.json")) as f:
                return json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            return None

    def test_errors_name_the_option_or_file_and_leave_the_state(self):
        log = self.genlog("access.log", 100, 3)
        state = self.path("kept.state")
        with open(state, "wb") as f:
            f.write(b"not a state")
        cases = [
            (["-s", "s", log], 2, "--local N or --scheduler"),
            (["--local", "0", "-s", "s", log], 2, "--local"),
            (["--local", "2", "--split", "x", "-s", "s", log], 2, "--split"),
            (["--local", "2", log], 2, "-s STATE"),
            (["--local", "2", "-s", "s"], 2, "LOG"),
            (["--local", "2", "-s", "s", "-"], 2, "(-)"),
            (["--local", "2", "--bogus", "-s", "s", log], 2, "--bogus"),
            (["--local", "2", "--set", "nokey", "-s", "s", log], 2, "--set nokey"),
            (["--local", "2", "-s", "s", log, self.path("missing.log")], 1, "missing.log"),
            (["--local", "2", "--breakout", self.path("nothing"), "-s", "s", log], 1, "nothing"),
            (["--local", "2", "-s", state, log], 1, "kept.state"),
            (["--local", "2", "--no-wait", "-s", self.path("held.state"), log], 1, "held.state: in use"),
        ]
        # Another run holds held.state, as breakout holds a state.
        import fcntl
        held = os.open(self.path(".held.state.lock"), os.O_RDWR | os.O_CREAT)
        fcntl.flock(held, fcntl.LOCK_EX)
        self.addCleanup(os.close, held)
        for args, want_status, named in cases:
            with self.subTest(args=args):
                p = subprocess.run([sys.executable, RUNNER, "--breakout", self.breakout, *args],
                                   capture_output=True, timeout=300, cwd=self.tmp)
                err = p.stderr.decode()
                self.assertEqual(p.returncode, want_status, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("breakout-dask: "), err)
                self.assertIn(named, err)
        self.assertEqual(read(state), b"not a state")
        self.assertFalse(os.path.exists(self.path("s")))
        self.assertFalse(os.path.exists(self.path("held.state")))
        self.assertEqual(glob.glob(self.path(".*")), [self.path(".held.state.lock")])


def main():
    global BUILD
    try:
        import distributed  # noqa: F401
        import psutil  # noqa: F401
    except ImportError as e:
        print("skipped: %s has no Dask distributed (%s); scripts/setup.sh installs it" % (sys.executable, e))
        return 77
    if len(sys.argv) < 2:
        print("usage: breakout_dask_test.py BUILD_DIR [unittest arguments]", file=sys.stderr)
        return 2
    BUILD = os.path.abspath(sys.argv[1])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
