# cpython: differs - results beyond 256 MiB of text or 67108864 items raise MemoryError up front
# Operations that know their result size before building it refuse one
# beyond the limits of repetition with MemoryError, where they used to end
# the process for want of memory; sizes below the limits still work.
cases = [
    ("expandtabs", lambda: '\t'.expandtabs(2**40)),
    ("expandtabs many", lambda: ('\t' * 1000).expandtabs(2**20)),
    ("replace", lambda: ('a' * 100000).replace('a', 'b' * 100000)),
    ("replace empty", lambda: ('a' * 100000).replace('', 'b' * 10000)),
    ("join", lambda: ('x' * 10000).join(['y' * 10000] * 30000)),
    ("list range", lambda: list(range(2**40))),
    ("tuple range", lambda: tuple(range(-2**62, 2**62))),
    ("bytes range", lambda: bytes(range(2**40))),
    ("sorted range", lambda: sorted(range(2**40))),
    ("format", lambda: ('{:9999}' * 30000).format(*range(30000))),
    ("percent", lambda: ('%9999d' * 30000) % tuple(range(30000))),
]
for name, fn in cases:
    try:
        fn()
        print(name, "built")
    except MemoryError as e:
        print(name, "MemoryError", e)
print(len('\t'.expandtabs(1000)), len(('ab' * 10).replace('a', 'xyz')), len(list(range(100000))))
print(len(('-' * 3).join(['q'] * 5)), bytes(range(3)), ('%5d' % 42))
l = list(range(10))
del l[::(-2**62) * 2]
print(l)
l = list(range(10))
del l[1::2**62 + (2**62 - 1)]
print(l)
l = list(range(10))
del l[-1::-2**62]
del l[::-3]
print(l)
