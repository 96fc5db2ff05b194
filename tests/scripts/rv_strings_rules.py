# cpython: differs (the '0' flag pads every % conversion with zeros, %c of a
# float is refused as a float format code, join ignores extra arguments)


def show(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, str(e))
        return
    print(label, "->", repr(r))


# '0' means zero padding after the sign for every conversion, unless '-'
# is given; %c and %s stay right-aligned by default.
print("%05s|%05r|%05c|%05c|%-05s|%-05c|%5c|%03.1s|%05s" % (
    "ab", "a", "b", 65, "ab", 66, 67, "xyz", "\u00e9\u00e9"))
show("c of float", lambda: "%c" % 1.5)
show("c of list", lambda: "%c" % [1])
show("c of bool", lambda: "%3c|" % True)

show("join extra args", lambda: "-".join(["x", "y"], 5))
show("join no args", lambda: "-".join())
