# bench: string building and joining

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
         "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi"]


def build_concat(n):
    # Lines built word by word with +=, then joined: the text of a dialogue
    # window, not one ever-growing string (whose repeated copies would make
    # the loop quadratic in any interpreter that cannot append in place).
    lines = []
    line = ""
    for i in range(n):
        line += WORDS[i % 16]
        if i % 10 == 9:
            lines.append(line)
            line = ""
    lines.append(line)
    return "\n".join(lines)


def build_join(n):
    parts = []
    for i in range(n):
        parts.append(WORDS[(i * 7) % 16] + ":" + str(i))
    return ", ".join(parts)


def transform(text):
    lines = text.split("\n")
    out = []
    for line in lines:
        if not line:
            continue
        out.append(line.upper()[:20].replace("A", "4") + "|" + line[-5:].strip())
    return "\n".join(out)


def main():
    total = 0
    for rep in range(75):
        a = build_concat(20000)
        b = build_join(20000)
        c = transform(a)
        total += len(a) + len(b) + len(c)
        total += a.count("eta") + b.find("pi:19999") + c.count("|")
    print("lengths", total)
    print("sample", c[:60])
    words = b.split(", ")
    print("split", len(words), words[123], words[-1])
    print("startswith", sum(1 for w in words if w.startswith("th")))


main()
