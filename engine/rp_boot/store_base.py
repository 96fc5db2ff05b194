"""The names story code finds in its store before any define."""
from rp_boot import disp
from rp_boot import scene
from rp_boot import say
from rp_boot import screens
from rp_boot import story


class Config:
    def __init__(self):
        self.name = 'Quillmere'
        self.version = ''
        self.about = ''
        self.main_menu_background = None
        self.start_label = 'start'
        self.layers = ['master', 'transient', 'screens', 'overlay']


class Persistent:
    """Data kept across games; unknown fields read as None."""

    def __getattr__(self, name):
        if name.startswith('__'):
            raise AttributeError(name)
        return None


def Composite(*items):
    """Pictures on top of each other: Composite(a, b, ...), or
    Composite((w, h), (x, y), a, (x, y), b, ...) with positions."""
    if items and isinstance(items[0], tuple) and len(items) % 2 == 1:
        w, h = items[0]
        kids = []
        for i in range(1, len(items), 2):
            x, y = items[i]
            kids.append((disp.as_displayable(items[i + 1]), {'xpos': x, 'ypos': y}))
        return disp.Fixed(kids, w, h)
    return disp.Fixed([(disp.as_displayable(c), {}) for c in items], None, None)


def base():
    nvl = say.Character(None, mode='nvl')
    b = {
        '__name__': 'store',
        'Character': say.Character, 'narrator': say.Character(None), 'nvl': nvl,
        'Solid': disp.Solid, 'Image': disp.Image, 'Null': disp.Null,
        'Fixed': lambda *ch: disp.Fixed([(disp.as_displayable(c), {}) for c in ch]),
        'Composite': Composite,
        'Transform': story.Transform, 'Position': story.Position,
        'Dissolve': scene.Dissolve, 'Fade': scene.Fade, 'MoveTransition': scene.Move,
        'Slide': scene.Slide,
        'dissolve': scene.Dissolve(0.5), 'fade': scene.Fade(0.5, 0.0, 0.5),
        'move': scene.Move(0.5), 'slideleft': scene.Slide(0.5, 'left'),
        'slideright': scene.Slide(0.5, 'right'), 'slideup': scene.Slide(0.5, 'up'),
        'slidedown': scene.Slide(0.5, 'down'),
        'left': story.Position(xpos=0.0, xanchor=0.0, ypos=1.0, yanchor=1.0),
        'right': story.Position(xpos=1.0, xanchor=1.0, ypos=1.0, yanchor=1.0),
        'center': story.Position(xpos=0.5, xanchor=0.5, ypos=1.0, yanchor=1.0),
        'truecenter': story.Position(xpos=0.5, xanchor=0.5, ypos=0.5, yanchor=0.5),
        'topleft': story.Position(xpos=0.0, xanchor=0.0, ypos=0.0, yanchor=0.0),
        'top': story.Position(xpos=0.5, xanchor=0.5, ypos=0.0, yanchor=0.0),
        'topright': story.Position(xpos=1.0, xanchor=1.0, ypos=0.0, yanchor=0.0),
        'offscreenleft': story.Position(xpos=0.0, xanchor=1.0, ypos=1.0, yanchor=1.0),
        'offscreenright': story.Position(xpos=1.0, xanchor=0.0, ypos=1.0, yanchor=1.0),
        'Return': screens.Return, 'Jump': screens.Jump, 'Start': screens.Start,
        'MainMenu': screens.MainMenu, 'Quit': screens.Quit, 'Show': screens.Show,
        'Hide': screens.Hide, 'ShowMenu': screens.ShowMenu, 'SetVariable': screens.SetVariable,
        'ToggleVariable': screens.ToggleVariable, 'SetScreenVariable': screens.SetScreenVariable,
        'Function': screens.Function, 'NullAction': screens.NullAction, 'OpenURL': screens.OpenURL,
        'config': Config(), 'persistent': Persistent(), 'preferences': say.prefs,
        'endings_reached': lambda: sorted(story.G.endings),
        '_return': None,
    }
    return b
