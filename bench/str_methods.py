# bench: everyday string methods (strip, case, padding, startswith, join, replace)
# Methods that return their receiver unchanged allocate nothing; the others
# build their result in one buffer.


def main():
    names = ["Alice", "Bob", "Ch\u00e9rie", "Dmitri", "\u00c9lodie", "Fran\u00e7ois", "Gr\u00e9goire", "Hana"]
    padded = ["  " + n + "\t" for n in names]
    total = 0
    for rep in range(60000):
        for n in names:
            # Nothing to strip, nothing to remove: the receiver comes back.
            total += len(n.strip()) + len(n.removeprefix("zz")) + len(n.zfill(2))
        for p in padded:
            s = p.strip()
            total += len(s.upper()) + len(s.lower()) + len(s.ljust(12, ".")) + len(s.center(11))
            if s.startswith(("A", "\u00c9")) or s.endswith("e"):
                total += 1
            total += s.isalpha() + s.isupper() + s.islower()
    print("methods", total)
    line = ", ".join(names) * 2000
    for rep in range(60):
        total += len(line.replace(", ", ";")) + len(line.title()) + len(line.swapcase())
        total += len(line.split(", ")) + len(" ".join(line.split()))
    print("long", total)


main()
