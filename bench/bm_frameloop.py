# bench: an engine-like frame loop: displayables, warped transforms, text tags, draw lists, JSON save states

import json
import math


# Time warpers: t in [0, 1] -> eased t.
def linear(t):
    return t


def ease(t):
    return 0.5 - math.cos(math.pi * t) / 2.0


def easein(t):
    return 1.0 - math.cos(t * math.pi / 2.0)


def easeout(t):
    return math.sin(t * math.pi / 2.0)


def bounce(t):
    if t < 1 / 2.75:
        return 7.5625 * t * t
    if t < 2 / 2.75:
        t -= 1.5 / 2.75
        return 7.5625 * t * t + 0.75
    if t < 2.5 / 2.75:
        t -= 2.25 / 2.75
        return 7.5625 * t * t + 0.9375
    t -= 2.625 / 2.75
    return 7.5625 * t * t + 0.984375


WARPERS = {"linear": linear, "ease": ease, "easein": easein, "easeout": easeout, "bounce": bounce}

PROPS = ("xpos", "ypos", "zoom", "alpha", "rotate")


class Transform:
    def __init__(self, start, end, duration, warper, repeat=False):
        self.start = start
        self.end = end
        self.duration = duration
        self.warper = WARPERS[warper]
        self.warper_name = warper
        self.repeat = repeat
        self.elapsed = 0.0

    def update(self, dt):
        self.elapsed += dt
        if self.repeat and self.elapsed > self.duration:
            self.elapsed -= self.duration
            self.start, self.end = self.end, self.start

    @property
    def done(self):
        return not self.repeat and self.elapsed >= self.duration

    def state(self):
        t = min(1.0, self.elapsed / self.duration) if self.duration > 0 else 1.0
        w = self.warper(t)
        return {k: self.start[k] + (self.end[k] - self.start[k]) * w for k in self.start}

    def save(self):
        return {"start": self.start, "end": self.end, "duration": self.duration,
                "warper": self.warper_name, "repeat": self.repeat, "elapsed": self.elapsed}

    @classmethod
    def load(cls, data):
        t = cls(data["start"], data["end"], data["duration"], data["warper"], data["repeat"])
        t.elapsed = data["elapsed"]
        return t


class Displayable:
    def __init__(self, name, width, height, layer):
        self.name = name
        self.width = width
        self.height = height
        self.layer = layer
        self.transforms = []
        self.base = {"xpos": 0.0, "ypos": 0.0, "zoom": 1.0, "alpha": 1.0, "rotate": 0.0}
        self.visible = True

    def place(self):
        props = dict(self.base)
        for tr in self.transforms:
            props.update(tr.state())
        return props

    def render(self, props, out):
        w = int(self.width * props["zoom"])
        h = int(self.height * props["zoom"])
        x = int(props["xpos"] - w / 2)
        y = int(props["ypos"] - h)
        a = int(props["alpha"] * 255)
        if a > 0 and w > 0 and h > 0:
            out.append(("blit", self.name, x, y, w, h, a, round(props["rotate"], 1)))


class SolidBox(Displayable):
    def __init__(self, name, width, height, layer, colour):
        super().__init__(name, width, height, layer)
        self.colour = colour

    def render(self, props, out):
        a = int(props["alpha"] * 255)
        out.append(("fill", self.colour, int(props["xpos"]), int(props["ypos"]), self.width, self.height, a))


class TextBlock(Displayable):
    def __init__(self, name, layer, text, style):
        super().__init__(name, 600, 40, layer)
        self.text = text
        self.style = style
        self.shown = 0
        self.cache = {}

    def render(self, props, out):
        key = (self.text, self.shown)
        runs = self.cache.get(key)
        if runs is None:
            runs = layout(parse_tags(self.text, self.style), self.shown)
            self.cache[key] = runs
        x0 = int(props["xpos"])
        y = int(props["ypos"])
        a = int(props["alpha"] * 255)
        for x, text, st in runs:
            out.append(("text", text, x0 + x, y, st["size"], st["color"], st["bold"], st["italic"], a))


def parse_tags(text, base_style):
    # "{b}bold{/b} {color=#f00}red{/color}" -> [(text, style dict)]
    runs = []
    stack = [dict(base_style)]
    buf = []
    i = 0
    n = len(text)
    while i < n:
        ch = text[i]
        if ch == "{":
            if i + 1 < n and text[i + 1] == "{":
                buf.append("{")
                i += 2
                continue
            j = text.index("}", i)
            tag = text[i + 1:j]
            if buf:
                runs.append(("".join(buf), stack[-1]))
                buf = []
            if tag.startswith("/"):
                if len(stack) > 1:
                    stack.pop()
            else:
                name, _, value = tag.partition("=")
                st = dict(stack[-1])
                if name == "b":
                    st["bold"] = True
                elif name == "i":
                    st["italic"] = True
                elif name == "color":
                    st["color"] = value
                elif name == "size":
                    if value.startswith("+") or value.startswith("-"):
                        st["size"] = st["size"] + int(value)
                    else:
                        st["size"] = int(value)
                stack.append(st)
            i = j + 1
        elif ch == "}" and i + 1 < n and text[i + 1] == "}":
            buf.append("}")
            i += 2
        else:
            buf.append(ch)
            i += 1
    if buf:
        runs.append(("".join(buf), stack[-1]))
    return runs


def layout(runs, limit):
    # Places the first `limit` characters; the typewriter reveals them frame by frame.
    placed = []
    x = 0
    left = limit
    for text, st in runs:
        if left <= 0:
            break
        part = text[:left]
        left -= len(part)
        placed.append((x, part, st))
        x += len(part) * (st["size"] * 6 // 10 + (1 if st["bold"] else 0))
    return placed


LINES = [
    "Welcome to {b}Quillmere{/b}, traveller.",
    "The {color=#f00}red{/color} lantern burns {i}all night{/i} by the {size=+6}harbour{/size}.",
    "{b}{color=#88ccff}Ada:{/color}{/b} Did you hear that? Something {i}moved{/i} in the cellar.",
    "Use {{braces}} to write a literal brace, {size=18}small{/size} or {size=40}large{/size}.",
    "{color=#0f0}Green{/color}, {color=#00f}blue{/color} and {b}{i}bold italic{/i}{/b} text.",
]


class Scene:
    def __init__(self, count):
        self.items = []
        self.frame = 0
        self.flags = {}
        seed = 2024
        warpers = sorted(WARPERS)
        for i in range(count):
            seed = (seed * 1103515245 + 12345) % 2147483648
            k = seed >> 8
            layer = ("master", "overlay", "screens")[i % 3]
            if i % 7 == 0:
                d = SolidBox("box%d" % i, 50 + k % 100, 30 + k % 40, layer, "#%06x" % (k & 0xFFFFFF))
            else:
                d = Displayable("sprite%d" % i, 100 + k % 300, 200 + k % 400, layer)
            start = {"xpos": float(k % 1280), "ypos": float(k % 720), "zoom": 1.0, "alpha": 1.0}
            end = {"xpos": float((k >> 4) % 1280), "ypos": float((k >> 6) % 720),
                   "zoom": 0.5 + (k % 10) / 10.0, "alpha": (k % 5) / 4.0}
            d.transforms.append(Transform(start, end, 0.5 + (k % 20) / 10.0, warpers[k % len(warpers)], True))
            if i % 4 == 0:
                d.transforms.append(Transform({"rotate": 0.0}, {"rotate": 360.0}, 3.0, "linear", True))
            self.items.append(d)
        self.say = TextBlock("say", "screens", LINES[0],
                             {"size": 24, "color": "#ffffff", "bold": False, "italic": False})
        self.say.base = {"xpos": 340.0, "ypos": 600.0, "zoom": 1.0, "alpha": 1.0, "rotate": 0.0}
        self.items.append(self.say)
        self.line = 0

    def update(self, dt):
        self.frame += 1
        for d in self.items:
            for tr in d.transforms:
                tr.update(dt)
        self.say.shown += 2
        if self.say.shown > len(self.say.text) + 30:
            self.line = (self.line + 1) % len(LINES)
            self.say.text = LINES[self.line]
            self.say.shown = 0
            self.flags["seen_%d" % self.line] = self.flags.get("seen_%d" % self.line, 0) + 1

    def draw(self):
        out = []
        layers = {"master": [], "overlay": [], "screens": []}
        for d in self.items:
            if d.visible:
                layers[d.layer].append(d)
        for name in ("master", "overlay", "screens"):
            for d in layers[name]:
                d.render(d.place(), out)
        return out

    def save(self):
        return {
            "frame": self.frame,
            "line": self.line,
            "shown": self.say.shown,
            "flags": self.flags,
            "items": [{"name": d.name, "visible": d.visible, "base": d.base,
                       "transforms": [t.save() for t in d.transforms]} for d in self.items],
        }

    def restore(self, data):
        by_name = {d.name: d for d in self.items}
        self.frame = data["frame"]
        self.line = data["line"]
        self.say.text = LINES[self.line]
        self.say.shown = data["shown"]
        self.flags = data["flags"]
        for rec in data["items"]:
            d = by_name[rec["name"]]
            d.visible = rec["visible"]
            d.base = rec["base"]
            d.transforms = [Transform.load(t) for t in rec["transforms"]]


def main():
    scene = Scene(40)
    dt = 1.0 / 60.0
    commands = 0
    kinds = {}
    check = 0
    saves = 0
    save_bytes = 0
    for frame in range(4000):
        scene.update(dt)
        draw = scene.draw()
        commands += len(draw)
        for cmd in draw:
            kinds[cmd[0]] = kinds.get(cmd[0], 0) + 1
            check = (check + cmd[2] * 3 + cmd[3]) % 1000000007
        if frame % 100 == 50:
            text = json.dumps(scene.save(), sort_keys=True)
            save_bytes += len(text)
            saves += 1
            scene.restore(json.loads(text))
        if frame % 1000 == 0:
            print("frame", frame, "commands", len(draw), draw[0], draw[-1])
    print("commands", commands, sorted(kinds.items()), "check", check)
    print("saves", saves, "bytes", save_bytes, "flags", sorted(scene.flags.items()))


main()
