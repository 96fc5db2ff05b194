# cpython: same
# Containers with more children than the collector traces in one step, and
# native-backed instances dying together with their class, survive or go
# across collections while freed slots are handed out again.
import gc
import random
import re


def churn(n):
    junk = []
    for i in range(n):
        junk.append([i, (i, str(i)), {"j": i}])
    return len(junk)


wide_list = [[i, str(i)] for i in range(3000)]
wide_tuple = tuple({"k": i, "v": [i]} for i in range(1100))
wide_dict = {str(i): [i, (i,)] for i in range(1500)}
wide_set = {(i, str(i)) for i in range(1200)}
patterns = [re.compile("a{%d}b" % (i % 7 + 1)) for i in range(600)]
matches = [p.search("a" * 8 + "b") for p in patterns]

for _ in range(3):
    gc.collect()
    churn(4000)
gc.collect()

print(sum(x[0] for x in wide_list), wide_list[2999], wide_list[1234][1])
print(sum(d["v"][0] for d in wide_tuple), wide_tuple[1099])
print(sum(v[0] + v[1][0] for v in wide_dict.values()), wide_dict["1499"])
print(len(wide_set), sum(t[0] for t in wide_set), (777, "777") in wide_set)
print(sum(len(m.group()) for m in matches), patterns[5].pattern, patterns[5].match("aaaaaab").group())


def short_lived(seed):
    class Gen(random.Random):
        def twice(self):
            return self.random() * 2

    class Pat:
        def __init__(self, s):
            self.p = re.compile(s)

    g = Gen(seed)
    return round(g.twice(), 6), Pat("x+").p.match("xxx").group()


results = []
for s in range(40):
    results.append(short_lived(s % 4))
    if s % 10 == 0:
        gc.collect()
        churn(500)
gc.collect()
print(results[:4] == results[4:8], len(set(results)))
print(results[0], results[3])
