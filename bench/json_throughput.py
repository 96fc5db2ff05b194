# JSON throughput: dumps and loads of a multi-megabyte document, in MB/s of
# JSON text (the text is ASCII, so characters are bytes).
#
#   python3.11 bench/json_throughput.py
#   tools/qmbc -o /tmp/json_throughput.qmb --root bench bench/json_throughput.py && build/qmpy /tmp/json_throughput.qmb json_throughput
import json
import time


def make_doc(n):
    items = []
    i = 0
    while i < n:
        items.append({
            "id": i,
            "name": "record number " + str(i),
            "score": i * 0.37 + 0.001,
            "flags": [i % 2 == 0, i % 3 == 0, None],
            "tags": ["alpha", "beta", "gamma"][: i % 4],
            "text": "line one\nline \"two\"\tend \u00e9",
            "nested": {"a": i, "b": [i, i + 1, i + 2], "c": {"deep": "x" * (i % 17)}},
        })
        i += 1
    return {"version": 3, "items": items}


def best_of(reps, fn):
    best = None
    for r in range(reps):
        t0 = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t0
        if best is None or dt < best:
            best = dt
    return best, out


doc = make_doc(20000)
dt, text = best_of(3, lambda: json.dumps(doc))
mb = len(text) / 1e6
print("document: %.2f MB" % mb)
print("dumps: %.1f MB/s" % (mb / dt))
dt, back = best_of(3, lambda: json.loads(text))
print("loads: %.1f MB/s" % (mb / dt))
dt, pretty = best_of(3, lambda: json.dumps(doc, indent=2, sort_keys=True))
print("dumps indent+sort: %.1f MB/s of %.2f MB" % (len(pretty) / 1e6 / dt, len(pretty) / 1e6))
print("round trip equal:", back == doc)
