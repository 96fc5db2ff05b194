# bench: word and bigram counting with tuple keys, sorted counts and a concordance

# A small word list and a deterministic generator of sentences: the text is
# made in the program so that both interpreters read the same input.
NOUNS = ["castle", "river", "lantern", "garden", "letter", "window", "forest",
         "harbour", "station", "library", "tower", "market", "meadow", "bridge",
         "chapel", "orchard", "cellar", "mirror", "carriage", "violin"]
VERBS = ["opens", "hides", "finds", "follows", "remembers", "breaks", "watches",
         "carries", "answers", "crosses", "paints", "hears", "leaves", "keeps"]
ADJECTIVES = ["old", "quiet", "golden", "narrow", "broken", "distant", "pale",
              "hidden", "silver", "cold", "bright", "empty", "strange", "warm"]
NAMES = ["Ada", "Bram", "Celia", "Dorian", "Elsa", "Felix", "Greta", "Hugo"]
SMALL = ["the", "a", "and", "of", "to", "in", "by", "with", "near", "under"]


class Rng:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) % 2147483648
        return self.state >> 8

    def pick(self, seq):
        return seq[self.next() % len(seq)]


def sentence(rng):
    parts = [rng.pick(NAMES), rng.pick(VERBS), rng.pick(SMALL[:2])]
    if rng.next() % 3:
        parts.append(rng.pick(ADJECTIVES))
    parts.append(rng.pick(NOUNS))
    if rng.next() % 2:
        parts.extend([rng.pick(SMALL[3:]), rng.pick(SMALL[:2]), rng.pick(NOUNS)])
    if rng.next() % 4 == 0:
        parts.extend(["and", rng.pick(VERBS), rng.pick(SMALL[:2]), rng.pick(ADJECTIVES), rng.pick(NOUNS)])
    text = " ".join(parts)
    end = ".!?"[rng.next() % 3] if rng.next() % 5 == 0 else "."
    return text[0].upper() + text[1:] + end


def make_text(n_sentences, seed):
    rng = Rng(seed)
    paragraphs = []
    current = []
    for i in range(n_sentences):
        current.append(sentence(rng))
        if len(current) >= 3 + rng.next() % 5:
            paragraphs.append(" ".join(current))
            current = []
    if current:
        paragraphs.append(" ".join(current))
    return "\n\n".join(paragraphs)


def tokenize(text):
    words = []
    for raw in text.split():
        w = raw.strip(".,!?;:").lower()
        if w:
            words.append(w)
    return words


def count_words(words):
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    return counts


def count_ngrams(words, n):
    counts = {}
    for i in range(len(words) - n + 1):
        key = tuple(words[i:i + n])
        if key in counts:
            counts[key] += 1
        else:
            counts[key] = 1
    return counts


def bigrams_by_zip(words):
    counts = {}
    for a, b in zip(words, words[1:]):
        counts[(a, b)] = counts.get((a, b), 0) + 1
    return counts


def top(counts, k):
    items = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    return items[:k]


def successors(bigrams):
    # word -> list of (count, next word), the most frequent first
    table = {}
    for (a, b), c in bigrams.items():
        table.setdefault(a, []).append((c, b))
    for a in table:
        table[a].sort(key=lambda cb: (-cb[0], cb[1]))
    return table


def sentence_stats(text):
    # (first word, length) -> number of sentences
    stats = {}
    for para in text.split("\n\n"):
        for s in para.replace("!", ".").replace("?", ".").split("."):
            ws = s.split()
            if not ws:
                continue
            key = (ws[0], len(ws))
            stats[key] = stats.get(key, 0) + 1
    return stats


def concordance(words, targets, width):
    lines = {}
    for i, w in enumerate(words):
        if w in targets:
            left = words[max(0, i - width):i]
            right = words[i + 1:i + 1 + width]
            lines.setdefault(w, []).append((tuple(left), tuple(right)))
    return lines


def main():
    total_words = 0
    checksum = 0
    for chapter in range(4):
        text = make_text(7000, 1000 + chapter)
        words = tokenize(text)
        total_words += len(words)
        counts = count_words(words)
        bigrams = count_ngrams(words, 2)
        trigrams = count_ngrams(words, 3)
        zipped = bigrams_by_zip(words)
        assert zipped == bigrams
        print("chapter", chapter, "words", len(words), "distinct", len(counts),
              "bigrams", len(bigrams), "trigrams", len(trigrams))
        for w, c in top(counts, 5):
            print("  word %-10s %5d" % (w, c))
        for (a, b), c in top(bigrams, 5):
            print("  pair %-20s %5d" % (a + " " + b, c))
        for key, c in top(trigrams, 3):
            print("  tri  %-28s %5d" % (" ".join(key), c))
        succ = successors(bigrams)
        for w in ["the", "castle", "opens"]:
            print("  after", w, [b for c, b in succ.get(w, [])[:4]])
        stats = sentence_stats(text)
        longest = max(stats, key=lambda k: (k[1], stats[k], k[0]))
        print("  longest sentence start", longest, stats[longest])
        conc = concordance(words, {"violin": 1, "mirror": 1}, 2)
        for w in sorted(conc):
            ctx = count_words([left + right for left, right in conc[w]])
            best = top(ctx, 1)[0]
            print("  context", w, len(conc[w]), best[0], best[1])
        for (a, b), c in bigrams.items():
            checksum = (checksum * 31 + len(a) * 7 + len(b) + c) % 1000000007
    print("total", total_words, "checksum", checksum)


main()
