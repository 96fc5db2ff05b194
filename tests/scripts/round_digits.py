# round(x, n) against the reference: ties, values one unit either side of a tie, tiny and huge values.
# cpython: same
import random
r = random.Random(7)
h = 0
cases = [0.5, 1.5, 2.5, -0.5, -2.5, 0.125, 0.375, 2.675, 1.005, 0.045, 1e15 + 0.5, 123456.78901, -0.0, 0.0, 5e-324, 1e-300]
for i in range(3000):
    k = r.random()
    if i % 4 == 0:
        v = r.randint(-10**6, 10**6) / 10 ** r.randint(0, 6)
    elif i % 4 == 1:
        v = (r.randint(-10**9, 10**9) + 0.5) / 10 ** r.randint(0, 9)
    elif i % 4 == 2:
        v = (k - 0.5) * 10.0 ** r.randint(-20, 20)
    else:
        v = r.randint(-2**52, 2**52) * 2.0 ** r.randint(-80, 0)
    cases.append(v)
import hashlib
h = hashlib.sha1()
count = 0
for v in cases:
    # One line per value, hashed as it goes: nothing piles up for the collector.
    h.update(" ".join([repr(round(v, n)) for n in (0, 1, 2, 3, 5, 8, 12, 15, 17)]).encode())
    count += 9
print(count)
print(h.hexdigest())
for v in cases[:16]:
    print(repr(v), [round(v, n) for n in (0, 1, 2, 3)])
