# cpython: differs (the collector's own switches and counters, a fixed platform)
# gc and sys as the player defines them.
import gc
import sys

print("-- gc")
print(gc.isenabled())
gc.disable()
print(gc.isenabled())
before = gc.stats()[2]
print(gc.collect(), gc.collect(1, 2))
print(gc.stats()[2] - before)  # collects while disabled
gc.enable()
print(gc.isenabled(), gc.maybe_collect())
live, allocs, runs = gc.stats()
print(type(live).__name__, live >= allocs >= 0, runs >= 2)


# Garbage made in a loop is freed: live objects stay bounded.
def churn(n):
    i = 0
    while i < n:
        junk = [i, (i, str(i))]
        i += 1


churn(2000)
gc.collect()
after_small = gc.stats()[0]
churn(30000)
gc.collect()
print(gc.stats()[0] - after_small < 100)

# What is still referenced survives a collection.
keep = [[i, str(i)] for i in range(1000)]
gc.collect()
print(len(keep), keep[999], sum(len(x) for x in keep))

print("-- sys")
print(sys.platform, sys.byteorder, sys.maxsize, sys.version)
print(sys.version_info, sys.argv, sys.path, sys.getrecursionlimit())
print(sys.modules["sys"] is sys, "gc" in sys.modules)
print(sys.exc_info())
try:
    raise KeyError("k")
except KeyError as e:
    t, v, tb = sys.exc_info()
    print(t is KeyError, v is e, tb)
print(sys.exc_info())
try:
    sys.getrecursionlimit(1)
except TypeError as e:
    print("TypeError", e)
