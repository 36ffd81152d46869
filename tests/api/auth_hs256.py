#!/usr/bin/env python3
"""An HS256 implementation independent of the service, built only on Python's standard library.

  auth_hs256.py verify          the key, then the token, one line each on stdin
      prints "ok" and the decoded header and claims, one per line, or "bad signature"
  auth_hs256.py sign            one JSON case per stdin line: {"header":..., "claims":..., "key":..., "digest":...}
      header and claims are texts, signed exactly as given; prints one token per line
"""
import base64
import hashlib
import hmac
import json
import sys


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def unb64url(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def verify(token: str, key: bytes) -> None:
    header, claims, signature = token.split(".")
    expected = hmac.new(key, (header + "." + claims).encode("ascii"), hashlib.sha256).digest()
    if not hmac.compare_digest(expected, unb64url(signature)):
        print("bad signature")
        return
    print("ok")
    print(unb64url(header).decode("utf-8"))
    print(unb64url(claims).decode("utf-8"))


def sign(case: dict) -> str:
    digest = {"sha256": hashlib.sha256, "sha512": hashlib.sha512}[case.get("digest", "sha256")]
    head = b64url(case["header"].encode("utf-8")) + "." + b64url(case["claims"].encode("utf-8"))
    mac = hmac.new(case["key"].encode("utf-8"), head.encode("ascii"), digest).digest()
    return head + "." + b64url(mac)


def main() -> None:
    if sys.argv[1] == "verify":
        key, token = sys.stdin.read().split("\n")[:2]
        verify(token.strip(), key.encode("utf-8"))
    else:
        for line in sys.stdin:
            if line.strip():
                print(sign(json.loads(line)))


if __name__ == "__main__":
    main()
