# bench: regular expressions over generated text
import re

LEVELS = ["INFO", "WARN", "ERROR", "DEBUG"]
USERS = ["alice", "bob", "carol", "dave", "erin"]


def make_log(n):
    lines = []
    seed = 7
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        lvl = LEVELS[seed % 4]
        user = USERS[(seed >> 4) % 5]
        ms = (seed >> 8) % 5000
        lines.append("2024-01-%02d 12:%02d:%02d [%s] user=%s took %dms path=/api/v%d/item/%d" % (
            i % 28 + 1, (i // 60) % 60, i % 60, lvl, user, ms, seed % 3 + 1, seed % 10007))
    return "\n".join(lines)


def main():
    text = make_log(6000)
    line_re = re.compile(r"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) \[(\w+)\] user=(\w+) took (\d+)ms path=(\S+)$", re.M)
    total = 0
    for rep in range(55):
        slow = 0
        errors = {}
        for m in line_re.finditer(text):
            if int(m.group(9)) > 4000:
                slow += 1
            if m.group(7) == "ERROR":
                u = m.group(8)
                errors[u] = errors.get(u, 0) + 1
        ids = re.findall(r"/item/(\d+)", text)
        masked = re.sub(r"user=\w+", "user=***", text)
        words = re.split(r"[\s/=\[\]]+", text[:20000])
        v2 = len(re.findall(r"/v2/", text))
        total += slow + len(ids) + len(masked) + len(words) + v2
    print("total", total)
    print("errors", sorted(errors.items()))
    print("first", line_re.search(text).groups())
    print("ids", ids[:5], sum(int(x) for x in ids))


main()
