# bench: string building: f-strings with format specs, join, += in loops, % formatting, reports and tables

NAMES = ["Aldric", "Brynn", "Cassia", "Doran", "Elowen", "Fenwick", "Gwyn", "Halvard",
         "Isolde", "Jory", "Kestrel", "Lysander"]
ITEMS = ["sword", "shield", "potion", "scroll", "lantern", "rope", "map", "compass", "key"]


def make_records(n, seed):
    rows = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        k = seed >> 8
        rows.append({
            "id": i,
            "name": NAMES[k % len(NAMES)],
            "item": ITEMS[(k >> 4) % len(ITEMS)],
            "qty": 1 + (k >> 8) % 40,
            "price": ((k >> 12) % 100000) / 100.0,
            "level": (k >> 5) % 60,
            "ok": k % 7 != 0,
        })
    return rows


def render_table(rows, columns):
    # columns: (title, key, width, align, spec)
    header = " | ".join(f"{title:^{width}}" for title, key, width, align, spec in columns)
    rule = "-+-".join("-" * width for title, key, width, align, spec in columns)
    lines = [header, rule]
    for row in rows:
        cells = []
        for title, key, width, align, spec in columns:
            text = format(row[key], spec)
            if len(text) > width:
                text = text[:width - 1] + "~"
            if align == "<":
                cells.append(text.ljust(width))
            elif align == ">":
                cells.append(text.rjust(width))
            else:
                cells.append(text.center(width))
        lines.append(" | ".join(cells))
    return "\n".join(lines)


def render_report(rows):
    out = ""
    out += "REPORT\n"
    out += "=" * 40 + "\n"
    by_name = {}
    for r in rows:
        by_name.setdefault(r["name"], []).append(r)
    for name in sorted(by_name):
        group = by_name[name]
        total = 0.0
        qty = 0
        for r in group:
            total += r["price"] * r["qty"]
            qty += r["qty"]
        out += f"{name:<10} {len(group):4d} orders {qty:6d} units {total:14,.2f} gold\n"
        best = max(group, key=lambda r: (r["price"], r["id"]))
        out += "  best: %-8s x%-3d at %9.2f (#%05d)\n" % (best["item"], best["qty"], best["price"], best["id"])
    return out


def render_dialogue(rows):
    parts = []
    for r in rows:
        who = r["name"].upper() if r["level"] > 50 else r["name"]
        mood = "cheerfully" if r["ok"] else "grimly"
        line = f'{who} says {mood}, "I need {r["qty"]} {r["item"]}{"s" if r["qty"] != 1 else ""}."'
        if r["level"] % 10 == 0:
            line = "{b}" + line + "{/b}"
        parts.append(line)
    return "\n".join(parts)


def render_html(rows):
    html = ['<table class="inventory">']
    for r in rows:
        cls = "even" if r["id"] % 2 == 0 else "odd"
        html.append('  <tr class="%s"><td>%s</td><td>%s</td><td align="right">%d</td><td>%.2f</td></tr>'
                    % (cls, r["name"].lower(), r["item"].title(), r["qty"], r["price"]))
    html.append("</table>")
    return "\n".join(html)


def wrap(text, width):
    lines = []
    line = ""
    for word in text.split():
        if not line:
            line = word
        elif len(line) + 1 + len(word) <= width:
            line += " " + word
        else:
            lines.append(line)
            line = word
    if line:
        lines.append(line)
    return lines


def csv_line(values):
    out = []
    for v in values:
        s = str(v)
        if "," in s or '"' in s:
            s = '"' + s.replace('"', '""') + '"'
        out.append(s)
    return ",".join(out)


def hexdump(data, width):
    lines = []
    for off in range(0, len(data), width):
        chunk = data[off:off + width]
        hexpart = " ".join(f"{b:02x}" for b in chunk)
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in chunk)
        lines.append(f"{off:08x}  {hexpart:<{width * 3}} |{text}|")
    return "\n".join(lines)


def digest(text):
    h = 0
    for ch in text[::7]:
        h = (h * 131 + ord(ch)) % 1000000007
    return h


def main():
    columns = [("id", "id", 6, ">", "d"), ("name", "name", 10, "<", "s"), ("item", "item", 8, "^", "s"),
               ("qty", "qty", 5, ">", "3d"), ("price", "price", 10, ">", ",.2f"),
               ("lvl", "level", 4, ">", "02d"), ("ok", "ok", 6, "^", "")]
    total_len = 0
    check = 0
    for rnd in range(10):
        rows = make_records(2500, 7 + rnd)
        table = render_table(rows, columns)
        report = render_report(rows)
        talk = render_dialogue(rows)
        html = render_html(rows)
        wrapped = []
        for para in talk.split("\n")[:800]:
            wrapped.extend(wrap(para + " " + para.lower(), 38))
        csv = "\n".join(csv_line([r["id"], r["name"] + ", " + r["item"], r["price"], 'say "hi"']) for r in rows)
        dump = hexdump(table[:3000].encode("utf-8"), 16)
        for text in (table, report, talk, html, "\n".join(wrapped), csv, dump):
            total_len += len(text)
            check = (check * 7 + digest(text)) % 1000000007
        if rnd == 0:
            print(table[:len(table) // 400])
            print(report[:300])
            print(talk[:200])
            print(html[:200])
            print(wrapped[:3])
            print(csv[:120])
            print(dump[:160])
    print("length", total_len, "check", check)


main()
