#!/usr/bin/python3
"""Reads an iCalendar file with the icalendar package and prints what a calendar would show of
each event, as JSON, for the feed test. Fails loudly on text the package does not accept."""

import json
import sys

import icalendar


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    cal = icalendar.Calendar.from_ical(data)
    events = []
    for ev in cal.walk("VEVENT"):
        start = ev.decoded("dtstart")
        rrule = ev.get("rrule")
        events.append({
            "uid": str(ev.get("uid")),
            "summary": str(ev.get("summary")),
            "location": str(ev.get("location", "")),
            "description": str(ev.get("description", "")),
            "url": str(ev.get("url", "")),
            "start_utc": start.astimezone(__import__("datetime").timezone.utc).strftime("%Y-%m-%d %H:%M"),
            "start_tzid": ev["dtstart"].params.get("TZID", ""),
            "rrule": rrule.to_ical().decode() if rrule is not None else "",
            "dtstamp": ev.get("dtstamp").to_ical().decode(),
        })
    zones = [str(tz.get("tzid")) for tz in cal.walk("VTIMEZONE")]
    print(json.dumps({"version": str(cal.get("version")), "events": events, "zones": zones}))


if __name__ == "__main__":
    main(sys.argv[1])
