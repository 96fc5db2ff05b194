# bench: substring search on repetitive text (find, rfind, count, split, replace, partition)
# Every search here is linear: a needle that almost matches at every position
# of "a" * 10**6 + "b" must not make the scan quadratic.


def main():
    n = 10 ** 6
    hay = "a" * n + "b"
    total = 0
    for k in (2, 10, 100, 1000, 10000) * 4:
        needle = "a" * k + "b"
        total += hay.find(needle) + hay.rfind(needle) + hay.count(needle) + hay.index(needle)
        total += len(hay.partition(needle)[0]) + len(hay.rpartition(needle)[2])
        miss = "a" * k + "c"
        total += hay.find(miss) + hay.rfind(miss) + hay.count(miss)
        back = "b" + "a" * k
        total += hay.rfind(back) + hay.find(back)
    print("repetitive", total)

    # Non-ASCII text: only the final index is converted to code points.
    text = ("\u00e9t\u00e9 " * 50000) + "fin"
    print("non-ascii", text.find("fin"), text.rfind("\u00e9t\u00e9 \u00e9"), text.count("t\u00e9"),
          text.find("t\u00e9", 10000, 20000), text.rfind("\u00e9", 0, 77777))

    words = ("lorem ipsum dolor sit amet " * 40000).strip()
    for rep in range(12):
        parts = words.split(" ")
        joined = "|".join(parts)
        back = joined.replace("|", " ")
        total = len(parts) + len(joined) + (back == words)
        print("split/join/replace", total, joined.count("ipsum|dolor"), words.rsplit(" ", 3)[-1])
    for rep in range(5):
        lines = ("line of text\n" * 100000).splitlines()
    print("splitlines", len(lines), lines[-1])


main()
