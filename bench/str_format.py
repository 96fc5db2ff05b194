# bench: string formatting (f-string fields, format specs, str.format, % operator)


def main():
    total = 0
    out = []
    for i in range(240000):
        x = i * 0.37
        s1 = f"{i:>6}|{x:10.3f}|{i:#06x}|{x:.2%}|{i:,}"
        s2 = "{0:<8} {1:^9.2e} {name}".format(i, x, name="n")
        s3 = "%5d %-8.3f %s %x" % (i, x, "t", i)
        total += len(s1) + len(s2) + len(s3)
        if i % 60000 == 0:
            out.append(s1 + " / " + s2 + " / " + s3)
    print("formatted", total)
    for line in out:
        print(line)
    big = format(1e308, ",.100f")
    print(len(big), len("%.100f" % 1e308))


main()
