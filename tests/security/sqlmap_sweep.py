"""Runs sqlmap over every parameter of every target (sweep_targets.py) against
the running server, several sqlmap processes at once, and prints one JSON line:
{"targets", "parameters", "tried", "not_run", "words_parameters",
"words_parameters_tried", "injectable": [...], "failed": [...]}.
Exit status 1 when any parameter is injectable or sqlmap could not run.

usage: sqlmap_sweep.py CONFIG.json [--level N] [--risk N] [--jobs N] [--budget SECONDS] [--skip-done DIR]
                       [--sample N] [--technique BEUSTQ] [--out DIR] [--doors console,area,ajax,process,client,api]
--sample N keeps N parameters of every door (chosen by a fixed rule, spread
over the door's words) for a quick run; 0 (the default) keeps them all.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep_targets  # noqa: E402

FOUND = "identified the following injection point"
CLEAN = ("do not appear to be injectable", "does not seem to be injectable")


def word_param(target, param):
    """What a request shape shares with the word's other shapes: the door,
    the party, the word and the parameter (not the action or the method)."""
    fixed = {k: v for k, v in target["fixed"].items() if k != "at"}
    return json.dumps([target["door"], target["party"], target["path"], fixed, param], sort_keys=True)


def jobs_of(ts, sample):
    """(target, parameter) pairs, all of them or a sample of each door that
    goes round the door's request shapes, one parameter of each at a time.
    All of them come in two rounds: first every parameter of every word once
    (its first shape), then the same parameter under the word's other actions
    and methods. A run cut short by its time budget has then tried every
    parameter the handlers read at least once."""
    pairs = [(t, p) for t in ts for p in t["params"]]
    if not sample:
        seen = set()
        first, again = [], []
        for t, p in pairs:
            key = word_param(t, p)
            (again if key in seen else first).append((t, p))
            seen.add(key)
        return first + again
    kept = []
    for door in sorted({t["door"] for t in ts}):
        shapes = {}
        for t, p in pairs:
            if t["door"] == door:
                shape = json.dumps([t["path"], t["fixed"], t["method"], t["party"]], sort_keys=True)
                shapes.setdefault(shape, []).append((t, p))
        # A fixed order unrelated to the table order, so that a sample
        # crosses words and parameters alike.
        def scrambled(text):
            return hashlib.sha1(text.encode()).hexdigest()
        queues = [sorted(v, key=lambda tp, k=k: scrambled(k + tp[1]))
                  for k, v in sorted(shapes.items(), key=lambda kv: scrambled(kv[0]))]
        taken = 0
        while taken < sample and any(queues):
            for q in queues:
                if q and taken < sample:
                    kept.append(q.pop(0))
                    taken += 1
    return kept


def sqlmap_command(cfg, target, param, args, outdir):
    values = dict(target["fixed"])
    for p in target["params"]:
        values.setdefault(p, "1")
    if target["door"] == "api":
        values.update(cfg["api"])
    query = urllib.parse.urlencode(values)
    cmd = ["sqlmap", "--batch", "--disable-coloring", "--flush-session", "--dbms=MySQL",
           "--level=%d" % args.level, "--risk=%d" % args.risk, "--technique=" + args.technique, "-p", param,
           "--drop-set-cookie", "--timeout=15", "--retries=1", "--output-dir=" + outdir,
           "-H", "Host: " + cfg["host"],
           # As the site's own pages send it: a state-changing GET without any
           # source is refused before it reaches the handler under attack.
           "-H", "Sec-Fetch-Site: same-origin"]
    if target["method"] == "POST":
        cmd += ["-u", cfg["base"] + target["path"], "--data", query]
    else:
        cmd += ["-u", cfg["base"] + target["path"] + "?" + query]
    party = cfg["parties"].get(target["party"])
    if party:
        cmd += ["--cookie", party["cookie"]]
    return cmd


def done_before(folder, index, target, param):
    """True when run number index of an earlier sweep over the same targets
    attacked this parameter of this shape and came to a verdict, or is still
    running."""
    log = os.path.join(folder, "run-%04d.log" % index)
    if not os.path.exists(log):
        return os.path.isdir(os.path.join(folder, "run-%04d" % index))
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    command = text.split("\n", 1)[0]
    shape = [" -p %s " % param, target["path"], ("--data " if target["method"] == "POST" else "?")]
    shape += [urllib.parse.urlencode({k: v}) for k, v in target["fixed"].items()]
    if not all(part in command for part in shape):
        return False
    return FOUND in text or any(c in text for c in CLEAN)


def run_one(cfg, target, param, args, index):
    outdir = os.path.join(args.out, "run-%04d" % index)
    cmd = sqlmap_command(cfg, target, param, args, outdir)
    try:
        run = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=args.limit)
        text = run.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        text = (e.stdout or b"").decode("utf-8", "replace") + "\n[sweep] sqlmap ran past its limit"
    with open(outdir + ".log", "w", encoding="utf-8") as f:
        f.write(" ".join(cmd) + "\n\n" + text)
    where = {"door": target["door"], "party": target["party"], "method": target["method"], "path": target["path"],
             "fixed": target["fixed"], "param": param, "log": outdir + ".log"}
    if FOUND in text:
        return "injectable", where
    if any(c in text for c in CLEAN):
        return "clean", where
    return "failed", where


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("config")
    ap.add_argument("--level", type=int, default=3)
    ap.add_argument("--risk", type=int, default=2)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--limit", type=int, default=1800, help="seconds one sqlmap run may take")
    ap.add_argument("--out", default="sqlmap-sweep")
    ap.add_argument("--technique", default="BEUSTQ", help="sqlmap's techniques (default: all)")
    ap.add_argument("--doors", default="", help="comma-separated doors to attack (default: all)")
    ap.add_argument("--skip-done", default=os.environ.get("ZD_SQLMAP_SKIP_DONE", ""),
                    help="the --out folder of an earlier run of the same targets: the parameters it gave a "
                         "verdict, or is still attacking, are not attacked again")
    ap.add_argument("--reverse", action="store_true", default=os.environ.get("ZD_SQLMAP_REVERSE") == "1",
                    help="take the work from its end: a second sweep beside a running one (with --skip-done "
                         "on its folder) then meets it in the middle")
    ap.add_argument("--budget", type=int, default=int(os.environ.get("ZD_SQLMAP_BUDGET") or 0),
                    help="seconds after which no further sqlmap run starts (0: none); "
                         "the runs left are counted as not run")
    args = ap.parse_args()
    with open(args.config, encoding="utf-8") as f:
        cfg = json.load(f)
    os.makedirs(args.out, exist_ok=True)
    ts = sweep_targets.targets(cfg)
    if args.doors:
        ts = [t for t in ts if t["door"] in args.doors.split(",")]
    with open(os.path.join(args.out, "targets.json"), "w", encoding="utf-8") as f:
        json.dump(ts, f, indent=1, ensure_ascii=False)
    work = jobs_of(ts, args.sample)
    result = {"targets": len(ts), "parameters": sweep_targets.count_params(ts), "tried": 0, "clean": 0,
              "injectable": [], "failed": [], "level": args.level, "risk": args.risk, "technique": args.technique,
              "not_run": 0, "words_parameters": len({word_param(t, p) for t, p in work}), "words_parameters_tried": 0}
    deadline = time.monotonic() + args.budget if args.budget > 0 else None
    tried = set()

    def within_budget(t, p, i):
        if args.skip_done and done_before(args.skip_done, i, t, p):
            return "done_before", None
        if deadline is not None and time.monotonic() > deadline:
            return "not_run", None
        return run_one(cfg, t, p, args, i)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        order = list(enumerate(work))
        if args.reverse:
            order.reverse()
        futures = {pool.submit(within_budget, t, p, i): (t, p) for i, (t, p) in order}
        for done, fut in enumerate(concurrent.futures.as_completed(futures), 1):
            verdict, where = fut.result()
            if verdict in ("not_run", "done_before"):
                result[verdict] = result.get(verdict, 0) + 1
                continue
            result["tried"] += 1
            tried.add(word_param(*futures[fut]))
            if verdict == "clean":
                result["clean"] += 1
            else:
                result[verdict].append(where)
                print("[sweep] %s: %s" % (verdict, json.dumps(where, ensure_ascii=False)), file=sys.stderr)
            if done % 25 == 0:
                print("[sweep] %d/%d parameters done" % (done, len(work)), file=sys.stderr)
    result["words_parameters_tried"] = len(tried)
    print(json.dumps(result, ensure_ascii=False))
    return 1 if result["injectable"] or result["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
