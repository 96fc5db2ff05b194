# bench: JSON round trips
import json


def make_doc(i):
    return {
        "id": i,
        "name": "item-" + str(i),
        "tags": ["t" + str(i % 7), "t" + str(i % 11), "common"],
        "price": (i % 1000) / 8.0,
        "active": i % 3 != 0,
        "parent": None if i % 5 == 0 else i // 5,
        "dims": {"w": i % 13, "h": i % 17, "d": [i % 2, i % 3, i % 4]},
        "note": "line\n\"quoted\" \u00e9\u4e2d",
    }


def main():
    docs = [make_doc(i) for i in range(2500)]
    total = 0
    for rep in range(18):
        text = json.dumps(docs)
        back = json.loads(text)
        total += len(text) + len(back)
        if back != docs:
            print("mismatch")
        pretty = json.dumps(back[:200], indent=2, sort_keys=True)
        total += len(pretty)
    print("total", total)
    print("sample", json.dumps(back[7], sort_keys=True))
    small = 0
    for i in range(40000):
        s = json.dumps([i, "x", {"k": i}])
        small += json.loads(s)[2]["k"]
    print("small", small)


main()
