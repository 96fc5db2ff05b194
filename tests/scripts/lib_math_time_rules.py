# cpython: differs (64-bit ints, infinite results, argument texts, a clock from start-up, no waiting)
# math and time where the player keeps its own rules.
import math
import time


def show(label, f, *args, **kwargs):
    try:
        r = f(*args, **kwargs)
    except Exception as e:
        print(label, "raised", type(e).__name__, str(e))
        return
    print(label, repr(r))


print("-- math")
show("log10 0", math.log10, 0)
show("log2 0", math.log2, 0.0)
show("exp 1000", math.exp, 1000)
show("cosh 1000", math.cosh, 1000)
show("sqrt 2 args", math.sqrt, 1, 2)
show("floor no args", math.floor)
show("floor 1e19", math.floor, 1e19)
show("ceil -1e19", math.ceil, 0.0 - 1e19)
show("trunc inf", math.trunc, math.inf)
show("floor nan", math.floor, math.nan)
show("floor 9e18", math.floor, 9e18)
show("log 8 1", math.log, 8, 1)
show("log 3 args", math.log, 8, 2, 2)
show("gcd float", math.gcd, 1.5)
show("gcd min", math.gcd, -9223372036854775807 - 1)
show("gcd min 6", math.gcd, -9223372036854775807 - 1, 6)
show("isclose 3 args", math.isclose, 1, 2, 3)
show("isclose bad tol", math.isclose, 1, 2, rel_tol="x")
show("pow domain", math.isnan, math.pow(-8, 1.0 / 3))
show("fmod 2 args", math.fmod, 1)

print("-- time")
# Counted from start-up, and sleep returns at once.
a = time.monotonic()
time.sleep(5)
b = time.perf_counter()
print(0 <= a < 600, b - a < 1)
show("sleep", time.sleep, 5)
epoch = time.localtime(0)
print(time.localtime("not a time") == epoch, time.localtime([1]) == epoch)
print(time.localtime(True) == time.localtime(1))
show("localtime 1e18", time.localtime, 1000000000000000000)
show("localtime 1e300", time.localtime, 1e300)
show("localtime -1e300", time.localtime, 0.0 - 1e300)
show("localtime nan", time.localtime, math.nan)
show("localtime 2 args", time.localtime, 1, 2)
# Six fields are enough; weekday and day of the year follow the date.
show("strftime 6", time.strftime, "%Y-%m-%d %H:%M:%S %a %j", (2000, 2, 29, 23, 59, 60))
print(time.strftime("%Y", (1, 2, 3, 4, 5)) == time.strftime("%Y"))
print(time.strftime("%Y", 7) == time.strftime("%Y"))
show("strftime %U", time.strftime, "%U")
show("strftime lone %", time.strftime, "100%")
show("strftime not str", time.strftime, 5)
show("strftime float field", time.strftime, "%Y", (2001, 2, 3.0, 4, 5, 6))
show("strftime month 13", time.strftime, "%b", (2001, 13, 3, 4, 5, 6))
show("strftime year 0", time.strftime, "%Y", (0, 1, 1, 0, 0, 0))
show("strftime year huge", time.strftime, "%Y", (1099511627776, 1, 1, 0, 0, 0))
show("strftime minute -1", time.strftime, "%M", (2001, 1, 1, 0, -1, 0))
show("strftime too long", time.strftime, "%Y" * 64, (2001, 1, 1, 0, 0, 0))
show("strftime no args", time.strftime)
