# cpython: same
# SHA-1 against the reference interpreter: every message length from 0 to
# 200 bytes (around and across the 55/56/64-byte padding edges), hashed whole
# and fed in irregular pieces, with digest() and hexdigest() in between.
import hashlib


def data(n):
    return bytes([(i * 131 + 7 * (i >> 3) + 5) % 256 for i in range(n)])


state = 12345


def cut():
    # A small deterministic generator for the piece lengths (0 to 70 bytes).
    global state
    state = (state * 1103515245 + 12345) % 2147483648
    return state % 71


for n in range(201):
    d = data(n)
    whole = hashlib.sha1(d).hexdigest()
    h = hashlib.sha1()
    pos = 0
    mid = None
    while pos < n:
        k = cut()
        h.update(d[pos:pos + k])
        pos += k
        if mid is None and pos >= n // 2:
            mid = h.digest()
    pieces = h.hexdigest()
    again = h.hexdigest()
    print(n, whole, "same" if pieces == whole and again == whole else "DIFF " + pieces)
    if mid is not None and len(mid) != 20:
        print("  bad digest length", len(mid))

print("-- digest bytes")
h = hashlib.sha1(b"abc")
dg = h.digest()
print(type(dg).__name__, len(dg), dg[0], dg[19], dg == h.digest())
text = ""
for b in dg:
    text += "%02x" % b
print(text == h.hexdigest())

print("-- update after digest continues the message")
h = hashlib.sha1(b"hello ")
h.digest()
h.update(b"world")
print(h.hexdigest() == hashlib.sha1(b"hello world").hexdigest(), h.hexdigest())

print("-- utf-8 text, encoded first")
print(hashlib.sha1("é€😀".encode()).hexdigest())
print(hashlib.sha1(b"\x00" * 1000).hexdigest())
print(hashlib.sha1(bytes(range(256)) * 40).hexdigest())

print("-- errors")


def err(f, *args):
    try:
        f(*args)
    except TypeError as e:
        print("TypeError:", e)
        return
    print("no error")


err(hashlib.sha1, "abc")
err(hashlib.sha1().update, "abc")
