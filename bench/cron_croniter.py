#!/usr/bin/python3
"""The next times of cron texts by python3-croniter, for comparison.

Reads one JSON object on standard input:
  {"crons": ["0 */5 * * * *", ...],   # six fields, seconds first
   "starts": [1767225600, ...],       # start times, whole seconds since 1970
   "steps": 50}                       # successive next times from each start
and writes one JSON object:
  {"next": [[t, ...], ...],           # per cron: steps times per start, in order
   "ns_per_next": [f, ...]}           # per cron: mean nanoseconds of one get_next

Times are in UTC. croniter wants the seconds field last, so the text is
turned round first; the object is made before the clock starts, so only
get_next is timed.
"""
import json
import sys
import time
from datetime import datetime, timezone

from croniter import croniter


def turned(cron):
    f = cron.split()
    return " ".join(f[1:] + f[:1])


def main():
    req = json.load(sys.stdin)
    steps = int(req["steps"])
    starts = [datetime.fromtimestamp(s, timezone.utc) for s in req["starts"]]
    out_next, out_ns = [], []
    for cron in req["crons"]:
        text = turned(cron)
        iters = [croniter(text, s) for s in starts]
        times = []
        t0 = time.perf_counter_ns()
        for it in iters:
            for _ in range(steps):
                times.append(it.get_next(float))
        took = time.perf_counter_ns() - t0
        out_next.append([int(round(t)) for t in times])
        out_ns.append(took / (len(starts) * steps))
    json.dump({"next": out_next, "ns_per_next": out_ns}, sys.stdout)


if __name__ == "__main__":
    main()
