"""Text with effects for the title and the ending cards: an outline, a soft
drop shadow and a vertical gradient fill taken from a one-pixel-wide image,
which the screen language's text has no properties for."""
from rp_boot import disp
from rp_boot import texttags


class EffectText(disp.Displayable):
    def __init__(self, text, size=60, font=None, color='#ffffff', outlines=(), gradient=None,
                 gradient_scale=1.0):
        self.text = text
        self.size = size
        self.font = font
        self.color = color
        # (width, colour, dx, dy): behind the text, in the order given
        self.effects = tuple((w, disp.parse_color(c), dx, dy) for w, c, dx, dy in outlines)
        self.gradient = gradient
        self.gradient_scale = gradient_scale

    def render(self, st, at):
        style = texttags.Style(font=self.font, size=self.size, color=disp.parse_color(self.color))
        runs = texttags.parse(self.text, style).runs
        o = list(texttags.opts(0, 0.0, 0, outlines=self.effects))
        if self.gradient:
            o[8] = (self.gradient, self.gradient_scale)
        # laid out through the engine's text cache, which owns the entity
        w, h, cmds, links = texttags.text_render(runs, tuple(o))
        return (w, h, cmds)
