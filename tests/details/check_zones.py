#!/usr/bin/python3
"""Reads the VTIMEZONE components of an iCalendar file with dateutil's own reader (tzical) and
compares the offsets they give with the system's zone database (zoneinfo) over a span of time.
Usage: check_zones.py FILE ZONE=FROM..TO ... (dates YYYY-MM-DD, UTC). Prints, as JSON, per zone
the number of observances, the instants checked and the first few that differ."""

import datetime as dt
import io
import json
import sys
import zoneinfo

from dateutil import tz

UTC = dt.timezone.utc


def offset_in(vtz, zone, instant):
    """The offset the VTIMEZONE gives at `instant`, asked at the local time zoneinfo shows then."""
    local = instant.astimezone(zone)
    return local.replace(tzinfo=vtz).utcoffset(), local.utcoffset()


def check(vtz, zone, start, end):
    checked, wrong = 0, []

    def probe(instant):
        nonlocal checked
        checked += 1
        mine, real = offset_in(vtz, zone, instant)
        if mine != real and len(wrong) < 5:
            wrong.append(f"{instant:%Y-%m-%d %H:%M:%S}Z: {mine} instead of {real}")

    step = dt.timedelta(hours=12)
    t = start
    before = t.astimezone(zone).utcoffset()
    while t < end:
        probe(t)
        nxt = t + step
        after = nxt.astimezone(zone).utcoffset()
        if after != before:
            # Either side of the change itself, found by halving.
            lo, hi = t, nxt
            while hi - lo > dt.timedelta(seconds=1):
                mid = lo + (hi - lo) / 2
                if mid.astimezone(zone).utcoffset() == before:
                    lo = mid
                else:
                    hi = mid
            probe(lo)
            probe(hi)
        before, t = after, nxt
    return checked, wrong


def main(path, spans):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    cal = tz.tzical(io.StringIO(text))
    out = {}
    for span in spans:
        name, dates = span.split("=")
        first, last = (dt.datetime.fromisoformat(d).replace(tzinfo=UTC) for d in dates.split(".."))
        block = text[text.index("TZID:" + name):]
        block = block[:block.index("END:VTIMEZONE")]
        observances = block.count("BEGIN:STANDARD") + block.count("BEGIN:DAYLIGHT")
        checked, wrong = check(cal.get(name), zoneinfo.ZoneInfo(name), first, last)
        out[name] = {"observances": observances, "checked": checked, "wrong": wrong}
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
