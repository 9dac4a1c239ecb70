#!/usr/bin/env python3
"""Signs a user in on a test lumora-service through its simulated WeChat pages, as a phone
would, and watches two download advertisements for it.

  sign_in.py <service origin>

Prints three lines: the session token, the user as JSON, the user's download points.
"""
import json
import sys
import urllib.parse
import urllib.request

ORIGIN = sys.argv[1]


def call(path, form=None, token=None):
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    request = urllib.request.Request(ORIGIN + path, data)
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=30) as response:
        return response.read()


def api(path, token=None):
    reply = json.loads(call(path, token=token))
    if reply["code"] != 0:
        sys.exit(f"{path}: {reply}")
    return reply["data"]


qr = api("/api/auth/wechat/qrcode")
call("/wechat/connect/scan", {"state": qr["state"]})
call("/wechat/connect/confirm",
     {"state": qr["state"], "openid": "window-test", "nickname": "窗口测试"})
status = api(f"/api/auth/wechat/status?state={qr['state']}")
token = status["token"]
for _ in range(2):
    url = api("/api/user/qrcodes", token)["qrcode_download_url"]
    ticket = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)["ticket"][0]
    call("/ad/complete", {"ticket": ticket})
print(token)
print(json.dumps(status["user"], ensure_ascii=False))
print(api("/api/point/info", token)["download_points"])
