#!/usr/bin/env python3
# The local service in a process of its own beside clients that read slowly or not at all: 40 connections
# reading a 16 MiB stored file at 250 KB/s (asking again when it is whole) and 33 asking for a 4 MiB one and
# never reading, each opened anew every 9.5 s, for 60 s. Meanwhile a signed-in call (GET users/me) is timed
# every 20 ms and the service's resident memory sampled. Prints the calls' median and longest time and the
# service's peak (goals: every call within 0.5 s, the service under 300 MB). Loopback only; stops by itself.
#
#   python3 bench/slow_readers.py build/bin/kelmo-service
import json, os, shutil, socket, subprocess, sys, threading, time, urllib.request, tempfile, uuid
exe = sys.argv[1]
data = tempfile.mkdtemp(prefix='kelmo-slow-readers-')
probe = socket.socket()
probe.bind(('127.0.0.1', 0))
port = probe.getsockname()[1]
probe.close()
svc = subprocess.Popen([exe, '--data-dir', data, '--port', str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
base = f'http://127.0.0.1:{port}/api/v1/'
for _ in range(200):
    try: urllib.request.urlopen(base + 'auth/me', timeout=1)
    except urllib.error.HTTPError: break
    except Exception: time.sleep(0.1)
pw = open(os.path.join(data, 'admin-password.txt')).read().split('\n')[1].strip()
def call(method, path, body=None, headers={}, raw=None):
    req = urllib.request.Request(base + path, method=method, data=raw if raw is not None else (json.dumps(body).encode() if body is not None else None),
                                 headers={'Content-Type': 'application/json', **headers})
    with urllib.request.urlopen(req, timeout=30) as r: return r.status, r.read()
st, b = call('POST', 'auth/login', {'username': 'admin', 'password': pw})
j = json.loads(b); tok = j.get('jwtToken') or (j.get('user') or {}).get('jwtToken')
auth = {'Authorization': 'Bearer ' + tok}
def upload(name, size):
    bd = uuid.uuid4().hex
    body = (f'--{bd}\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\nContent-Type: application/octet-stream\r\n\r\n').encode() + b'k' * size + f'\r\n--{bd}--\r\n'.encode()
    return call('POST', 'files/upload', raw=body, headers={**auth, 'Content-Type': f'multipart/form-data; boundary={bd}'})
print('upload', upload('big.bin', 16 << 20)[0], upload('small.bin', 4 << 20)[0], flush=True)
def rss():
    for line in open(f'/proc/{svc.pid}/status'):
        if line.startswith('VmRSS'): return int(line.split()[1]) // 1024
    return 0
print('rss before readers', rss(), 'MiB', flush=True)
stop = time.time() + 60
def ask(name):
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(f'GET /api/v1/files/raw?path=admin/{name} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {tok}\r\n\r\n'.encode())
    return s
def slow():
    while time.time() < stop:
        s = ask('big.bin'); got = 0
        try:
            while time.time() < stop and got < (16 << 20):
                chunk = s.recv(25000)
                if not chunk: break
                got += len(chunk); time.sleep(0.1)
        except Exception: pass
        s.close()
def never():
    while time.time() < stop:
        s = ask('small.bin'); t = time.time() + 9.5
        while time.time() < min(t, stop): time.sleep(0.2)
        s.close()
threads = [threading.Thread(target=slow) for _ in range(40)] + [threading.Thread(target=never) for _ in range(33)]
for t in threads: t.start()
time.sleep(3)
peak = 0; times = []
while time.time() < stop:
    t0 = time.time(); call('GET', 'users/me', headers=auth); times.append(time.time() - t0)
    peak = max(peak, rss()); time.sleep(0.02)
for t in threads: t.join()
times.sort()
print(f'calls {len(times)}, median {times[len(times)//2]*1000:.1f} ms, max {times[-1]*1000:.1f} ms, service peak RSS {peak} MiB', flush=True)
svc.terminate(); svc.wait()
shutil.rmtree(data, ignore_errors=True)
