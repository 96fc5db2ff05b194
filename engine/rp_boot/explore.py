"""The explorer for unattended tests: plays the story over and over within
a time and event budget, preferring menu choices not taken yet, saving,
loading and rolling back on the way, and reports what it reached."""
import json
from rp_boot import host
from rp_boot import ui
from rp_boot import story
from rp_boot import screens
from rp_boot import saves
from rp_boot import say


class Done(ui.Unwind):
    pass


class Stuck(ui.Unwind):
    pass


def settings(env):
    def num(name, default):
        try:
            return int(env.get(name, default))
        except ValueError:
            return default
    prefer = [p.strip() for p in env.get('VN_BF_PREFER', '').split(',') if p.strip()]
    plant = {}
    for item in env.get('VN_BF_PLANT', '').split(','):
        if '=' in item:
            k, v = item.split('=', 1)
            k = k.strip()
            v = v.strip()
            try:
                plant[k] = int(v)
            except ValueError:
                if v in ('True', 'False'):
                    plant[k] = v == 'True'
                else:
                    plant[k] = v
    return {
        'seed': num('VN_SEED', 0),
        'mode': env.get('VN_BF_MODE', 'random'),
        'secs': num('VN_BF_SECS', 60),
        'events': num('VN_BF_EVENTS', 5000),
        'stuck': num('VN_BF_STUCK', 20),
        'trap': env.get('VN_BF_TRAP', '0') not in ('', '0'),
        'shot': num('VN_BF_SHOT', 0),
        'prefer': prefer,
        'start': env.get('VN_BF_START', '') or None,
        'plant': plant,
        'trace': env.get('VN_TRACE', '0') not in ('', '0'),
    }


class Explorer:
    def __init__(self, cfg):
        import random
        self.cfg = cfg
        self.rng = random.Random(cfg['seed'])
        self.taken = {}        # (menu place, item index) -> times
        self.menus = {}        # menu place -> number of items
        self.events = 0
        self.lines = set()
        self.errors = []
        self.stucks = 0
        self.runs = 0
        self.saves = 0
        self.loads = 0
        self.rollbacks = 0
        self.shots = 0
        self.start_ms = host.ticks()
        self.progress = (story.G.steps, host.ticks())
        self.since = None
        self.line_ms = 20
        self.pending_menu = None
        self.rolled = False

    # ----- the driver interface the main loop calls
    def budget(self, now):
        if self.events >= self.cfg['events'] or now - self.start_ms >= self.cfg['secs'] * 1000:
            raise Done()
        if story.G.steps != self.progress[0]:
            self.progress = (story.G.steps, now)
        elif now - self.progress[1] >= self.cfg['stuck'] * 1000:
            raise Stuck()

    def tick_event(self):
        self.events += 1
        n = self.cfg['shot']
        if n > 0 and self.events % n == 0:
            if host.test_shot('bf_%05d.png' % self.events):
                self.shots += 1

    def step(self, handler, now):
        self.budget(now)
        if isinstance(handler, say.SayHandler):
            ln = handler.line
            if not ln.complete():
                return ui.NOTHING
            if self.since is None or self.since[0] is not ln:
                self.since = (ln, now)
                return ui.NOTHING
            if now - self.since[1] < self.line_ms:
                return ui.NOTHING
            self.tick_event()
            cur = story.G.current
            if cur is not None:
                self.lines.add((getattr(cur, 'file', None), getattr(cur, 'line', 0)))
            # now and then: a save and a load of it, or one step back
            if self.events % 37 == 0 and saves.log.past:
                if saves.save('bf-slot'):
                    self.saves += 1
                    self.loads += 1
                    saves.load('bf-slot')
            if self.events % 23 == 0 and saves.log.can_back() and not self.rolled:
                self.rolled = True
                self.rollbacks += 1
                saves.log.back()
            self.rolled = False
            return handler.advance()
        if isinstance(handler, ui.TransitionWait):
            return ui.NOTHING
        if isinstance(handler, ui.Pause):
            self.tick_event()
            return True
        if isinstance(handler, screens.ScreenHandler):
            self.tick_event()
            return screens.press_one_at_random(self.rng)
        return ui.NOTHING

    def deadline(self, now):
        return now + self.line_ms

    def choose(self, n):
        return 0      # note_menu picks; kept for the autoplay interface

    def pick(self, menu, captions, indices):
        place = menu.where()
        seen = self.menus.get(place)
        if seen is None:
            seen = self.menus[place] = set()
        for i in indices:
            seen.add(i)
        self.tick_event()
        prefer = self.cfg['prefer']
        if prefer:
            for j in range(len(captions)):
                for p in prefer:
                    if p in captions[j] and self.taken.get((place, indices[j]), 0) == 0:
                        return j
        counts = [self.taken.get((place, i), 0) for i in indices]
        low = min(counts)
        cands = [j for j in range(len(indices)) if counts[j] == low]
        if self.cfg['mode'] == 'systematic':
            j = cands[0]
        else:
            j = cands[self.rng.randrange(len(cands))]
        return j

    def note_choice(self, menu, idx):
        key = (menu.where(), idx)
        self.taken[key] = self.taken.get(key, 0) + 1
        if self.cfg['trace']:
            print('brute: choice %s -> %d' % key)

    def call_screen(self, name, a, kw):
        return screens.call_screen_at_random(name, a, kw, self.rng, self.tick_event)

    def complete(self):
        if not self.menus:
            return self.runs > 0
        for place, shown in self.menus.items():
            for i in shown:
                if self.taken.get((place, i), 0) == 0:
                    return False
        return True

    def report(self):
        labels = sorted(story.G.label_hits.keys())
        all_labels = sorted(story.G.labels.keys())
        choices = sorted(['%s#%d' % k for k in self.taken])
        return {
            'runs': self.runs, 'events': self.events, 'lines': len(self.lines),
            'labels': labels, 'labels_missed': [l for l in all_labels if l not in story.G.label_hits],
            'choices': choices, 'errors': self.errors, 'stuck': self.stucks,
            'saves': self.saves, 'loads': self.loads, 'rollbacks': self.rollbacks, 'shots': self.shots,
        }


def run(env):
    import rp_boot
    cfg = settings(env)
    rp_boot.boot()
    say.prefs.text_cps = 0
    ex = Explorer(cfg)
    ui.S.auto = ex
    story.G.trace = (lambda kind, name: print('brute: %s %s' % (kind, name))) if cfg['trace'] else None
    start = cfg['start'] or getattr(story.G.base.get('config'), 'start_label', 'start')
    try:
        while True:
            ex.runs += 1
            ex.progress = (story.G.steps, host.ticks())
            try:
                rp_boot.play_game(start, plant=cfg['plant'])
            except story.StoryError as e:
                ex.errors.append(str(e))
                print('brute: error %s' % (e,))
                if cfg['trap']:
                    raise
            except Stuck:
                ex.stucks += 1
                print('brute: stuck at %s' % (story.G.current.where() if story.G.current else '?',))
            except (ui.MainMenu, ui.StartGame):
                pass
            if cfg['mode'] == 'systematic' and ex.complete():
                break
    except Done:
        pass
    finally:
        ui.S.auto = None
        story.G.trace = None
    rep = ex.report()
    print('brute: report ' + json.dumps(rep, sort_keys=True))
    host.test_shot('bf_last.png')
    return 0
