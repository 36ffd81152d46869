#!/usr/bin/python3
"""Reads an iCalendar file with the icalendar package and prints what a calendar would show of
each event, as JSON, for the feed test. Fails loudly on text the package does not accept.

Usage: read_feed.py FILE [FROM TO]. With FROM and TO (UTC dates, YYYY-MM-DD), each event also
lists its occurrences in that span as UTC times: the RRULE expanded by dateutil on the wall clock
of DTSTART, each wall-clock time then made an instant twice, by dateutil (a time in a spring gap
moved on by the gap with resolve_imaginary, as RFC 5545 reads it) and by the standard library's
zoneinfo (fold 0: the offset from before a gap, the first of two times). The two must agree.
(The feed's VTIMEZONE itself is checked by check_zones.py.)"""

import datetime as dt
import json
import sys
import zoneinfo

import icalendar
from dateutil import rrule, tz

UTC = dt.timezone.utc


def occurrences(ev, first, last):
    start = ev["dtstart"].dt
    tzid = ev["dtstart"].params.get("TZID", "")
    wall = start.replace(tzinfo=None) if tzid else start.astimezone(UTC).replace(tzinfo=None)
    rule = ev.get("rrule")
    if rule is None:
        walls = [wall]
    else:
        walls = rrule.rrulestr(rule.to_ical().decode(), dtstart=wall).between(
            first.replace(tzinfo=None) - dt.timedelta(days=2), last.replace(tzinfo=None) + dt.timedelta(days=2),
            inc=True)
    out = []
    for w in walls:
        if tzid:
            by_dateutil = tz.resolve_imaginary(w.replace(tzinfo=tz.gettz(tzid))).astimezone(UTC)
            by_zoneinfo = w.replace(tzinfo=zoneinfo.ZoneInfo(tzid), fold=0).astimezone(UTC)
            if by_dateutil != by_zoneinfo:
                sys.exit(f"{tzid} {w}: dateutil gives {by_dateutil}, zoneinfo {by_zoneinfo}")
            at = by_dateutil
        else:
            at = w.replace(tzinfo=UTC)
        if first <= at < last:
            out.append(at.strftime("%Y-%m-%d %H:%M"))
    return out


def main(path, span):
    with open(path, "rb") as f:
        data = f.read()
    cal = icalendar.Calendar.from_ical(data)
    events = []
    for ev in cal.walk("VEVENT"):
        start = ev.decoded("dtstart")
        rrule_value = ev.get("rrule")
        event = {
            "uid": str(ev.get("uid")),
            "summary": str(ev.get("summary")),
            "location": str(ev.get("location", "")),
            "description": str(ev.get("description", "")),
            "url": str(ev.get("url", "")),
            "start_utc": start.astimezone(UTC).strftime("%Y-%m-%d %H:%M"),
            "start_tzid": ev["dtstart"].params.get("TZID", ""),
            "rrule": rrule_value.to_ical().decode() if rrule_value is not None else "",
            "dtstamp": ev.get("dtstamp").to_ical().decode(),
        }
        if span:
            first, last = (dt.datetime.fromisoformat(d).replace(tzinfo=UTC) for d in span)
            event["occurrences"] = occurrences(ev, first, last)
        events.append(event)
    tz_names = [str(z.get("tzid")) for z in cal.walk("VTIMEZONE")]
    print(json.dumps({"version": str(cal.get("version")), "events": events, "zones": tz_names}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:4])
