# cpython: same
# Containers that hold themselves print their inner occurrences as [...]
# or {...} at once; nesting without a cycle still prints in full.
l = []
l.append(l)
l.append(l)
print(repr(l), str(l))
d = {}
d[1] = d
d[2] = [d, l]
print(d)
t = ([],)
t[0].append(t)
print(t)
shared = [1]
print([shared, shared, {'a': shared}])  # seen twice, not a cycle
deep = []
cur = deep
for i in range(20):
    nxt = []
    cur.append(nxt)
    cur = nxt
print(deep)
