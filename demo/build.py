#!/usr/bin/env python3
"""Builds the demo game folder: every picture, sound and the boot video from
the generators in demo/gen, the fonts from the system's DejaVu package, the
file list, and story.qmb from the engine, the game's modules and its story.

    demo/build.py OUT [--jobs N] [--qmbc tools/qmbc] [--force] [--no-story]

OUT receives story.qmb, game/ and common/. Each output remembers a key made
from the sources of the generators it comes from (and the ffmpeg version
when ffmpeg encoded it); an output whose key is unchanged is not made again.
Output is deterministic: the same sources give the same bytes.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, 'gen')
REPO = os.path.dirname(HERE)
sys.path.insert(0, GEN)

# Only the core package, so that every machine builds the same game folder.
FONTS = ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf', 'DejaVuSerif.ttf', 'DejaVuSerif-Bold.ttf']
FONT_PACKAGES = ['fonts-dejavu-core']
# The fallback font the text host and the loading screen look for, and its
# bold face, which the text host finds by name beside it.
COMMON_FONTS = ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf']
VIDEO_FRAMES_PER_JOB = 12
IMAGE_DEPS = ['raster.py', 'palette.py']


# ---------------------------------------------------------------- the jobs

def job_list():
    """(output path below game/, kind, generator, dependencies) for every asset."""
    import gui
    import people
    import scenery
    import sound
    jobs = []
    for name in sorted(scenery.SCENES):
        jobs.append(('images/bg/%s.webp' % name, 'webp', ('scenery', 'SCENES', name),
                     IMAGE_DEPS + ['scenery.py']))
    for path, _ in people.jobs():
        jobs.append((path, 'png', ('people', 'job', path), IMAGE_DEPS + ['people.py']))
    for path, _ in gui.JOBS:
        jobs.append((path, 'png', ('gui', 'JOBS', path), IMAGE_DEPS + ['gui.py']))
    for path in sorted(sound.MUSIC):
        jobs.append((path[:-4] + '.ogg', 'ogg', ('sound', 'MUSIC', path), ['sound.py']))
    for path in sorted(sound.EFFECTS):
        jobs.append((path, 'wav', ('sound', 'EFFECTS', path), ['sound.py']))
    jobs.append(('video/loading_dance.mpg', 'mpg', ('video',), IMAGE_DEPS + ['scenery.py', 'video.py']))
    return jobs


def make_canvas(gen):
    mod = gen[0]
    if mod == 'scenery':
        import scenery
        return scenery.SCENES[gen[2]]()
    if mod == 'people':
        import people
        return dict(people.jobs())[gen[2]]()
    import gui
    return dict(gui.JOBS)[gen[2]]()


def ffmpeg_run(args):
    cmd = ['ffmpeg', '-v', 'error', '-y'] + args
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError('%s: %s' % (' '.join(cmd), r.stderr.decode('utf-8', 'replace').strip()))


def run_job(out, rel, kind, gen):
    """Makes one output (in a worker process); returns rel."""
    dst = os.path.join(out, 'game', rel)
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    tmpdir = tempfile.mkdtemp(prefix='qmdemo_', dir=os.path.dirname(dst))
    try:
        tmp = os.path.join(tmpdir, os.path.basename(rel))
        if kind == 'png':
            canvas = make_canvas(gen)
            with open(tmp, 'wb') as f:
                f.write(canvas.png(alpha=True))
        elif kind == 'webp':
            canvas = make_canvas(gen)
            src = os.path.join(tmpdir, 'src.png')
            with open(src, 'wb') as f:
                f.write(canvas.png(alpha=False, level=1))
            ffmpeg_run(['-i', src, '-c:v', 'libwebp', '-quality', '90', '-compression_level', '4',
                        '-threads', '1', '-fflags', '+bitexact', '-flags', '+bitexact',
                        '-map_metadata', '-1', '-f', 'webp', tmp])
        elif kind in ('wav', 'ogg'):
            import sound
            table = sound.MUSIC if gen[1] == 'MUSIC' else sound.EFFECTS
            track = table[gen[2]]()
            wav = tmp if kind == 'wav' else os.path.join(tmpdir, 'src.wav')
            track.wav(wav)
            if kind == 'ogg':
                ffmpeg_run(['-i', wav, '-c:a', 'libvorbis', '-q:a', '4', '-threads', '1',
                            '-fflags', '+bitexact', '-flags:a', '+bitexact', '-map_metadata', '-1',
                            '-f', 'ogg', tmp])
        else:
            raise ValueError(kind)
        os.replace(tmp, dst)
    finally:
        shutil.rmtree(tmpdir, ignore_errors=True)
    return rel


def video_frames(first, count):
    import video
    return video.frames(first, count)


# ---------------------------------------------------------------- keys

def file_digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        h.update(f.read())
    return h.hexdigest()


def ffmpeg_version():
    try:
        r = subprocess.run(['ffmpeg', '-version'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    except OSError:
        sys.exit('demo: ffmpeg not found (scripts/bootstrap.sh installs it)')
    return r.stdout.split(b'\n', 1)[0].decode('utf-8', 'replace')


def job_key(rel, kind, gen, deps, tool):
    h = hashlib.sha256()
    h.update(json.dumps([rel, kind, list(gen)]).encode())
    for d in sorted(deps):
        h.update(d.encode() + b'\0' + file_digest(os.path.join(GEN, d)).encode())
    if kind in ('webp', 'ogg', 'mpg'):
        h.update(tool.encode())
    return h.hexdigest()


# ---------------------------------------------------------------- fonts

def package_files(pkg):
    try:
        r = subprocess.run(['dpkg', '-L', pkg], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    except OSError:
        return []
    if r.returncode != 0:
        return []
    return [p for p in r.stdout.decode('utf-8', 'replace').splitlines() if p.endswith('.ttf')]


def find_fonts():
    found = {}
    for pkg in FONT_PACKAGES:
        for p in package_files(pkg):
            found.setdefault(os.path.basename(p), p)
    missing = [f for f in COMMON_FONTS + FONTS if f not in found]
    if missing:
        sys.exit('demo: the fonts %s were not found in the package fonts-dejavu-core '
                 '(scripts/bootstrap.sh installs it)' % ', '.join(missing))
    return found


def copy_if_changed(src, dst):
    if os.path.exists(dst) and file_digest(dst) == file_digest(src):
        return False
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    tmp = dst + '.tmp'
    shutil.copyfile(src, tmp)
    os.replace(tmp, dst)
    return True


# ---------------------------------------------------------------- story

def story_sources(src=HERE):
    """(source path, path below the compile root) of every engine module,
    and of the game's modules (src/modules/*.py) and story files
    (src/story/*.qms)."""
    out = []
    engine = os.path.join(REPO, 'engine')
    for base, dirs, files in os.walk(engine):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', '__')))
        for f in sorted(files):
            if f.endswith(('.py', '.qms')):
                p = os.path.join(base, f)
                out.append((p, os.path.relpath(p, engine)))
    for sub, ext in (('modules', '.py'), ('story', '.qms')):
        d = os.path.join(src, sub)
        if os.path.isdir(d):
            for f in sorted(os.listdir(d)):
                if f.endswith(ext):
                    out.append((os.path.join(d, f), f if ext == '.py' else 'story/' + f))
    return out


def engine_present():
    e = os.path.join(REPO, 'engine')
    return os.path.isfile(os.path.join(e, 'rp_boot.py')) or os.path.isfile(os.path.join(e, 'rp_boot', '__init__.py'))


def compile_story(out, qmbc, stamps, src=HERE):
    if not engine_present():
        print('demo: engine/ has no rp_boot yet; story.qmb not built')
        return False
    srcs = story_sources(src)
    h = hashlib.sha256()
    for p, rel in srcs:
        h.update(rel.encode() + b'\0' + file_digest(p).encode())
    for base, _, files in os.walk(os.path.join(os.path.dirname(qmbc), 'qmbc_lib')):
        for f in sorted(files):
            if f.endswith('.py'):
                h.update(file_digest(os.path.join(base, f)).encode())
    key = h.hexdigest()
    dst = os.path.join(out, 'story.qmb')
    if stamps.get('story.qmb') == key and os.path.exists(dst):
        return False
    stage = tempfile.mkdtemp(prefix='qmdemo_src_', dir=out)
    try:
        files = []
        for p, rel in srcs:
            t = os.path.join(stage, rel)
            os.makedirs(os.path.dirname(t), exist_ok=True)
            shutil.copyfile(p, t)
            files.append(t)
        r = subprocess.run([sys.executable, qmbc, '-o', dst, '--root', stage] + files,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = r.stdout.decode('utf-8', 'replace')
        # point messages at the real sources, not at the staging copies
        for p, rel in srcs:
            text = text.replace(os.path.join(stage, rel), os.path.relpath(p, os.getcwd()))
        if r.returncode != 0:
            sys.stderr.write(text)
            sys.exit('demo: compiling the story failed')
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    stamps['story.qmb'] = key
    return True


# ---------------------------------------------------------------- manifest

def write_manifest(out):
    game = os.path.join(out, 'game')
    paths = []
    for base, dirs, files in os.walk(game):
        dirs[:] = [d for d in dirs if not d.startswith('.')]
        for f in files:
            if f.startswith('.'):
                continue
            rel = os.path.relpath(os.path.join(base, f), game).replace(os.sep, '/')
            if rel != 'files.txt':
                paths.append(rel)
    paths.sort(key=lambda s: s.encode())
    data = ''.join(p + '\n' for p in paths).encode()
    dst = os.path.join(game, 'files.txt')
    if not os.path.exists(dst) or open(dst, 'rb').read() != data:
        with open(dst + '.tmp', 'wb') as f:
            f.write(data)
        os.replace(dst + '.tmp', dst)
    return paths


def prune(out, expected):
    """Remove files below game/ that no generator makes any more."""
    game = os.path.join(out, 'game')
    for base, dirs, files in os.walk(game, topdown=False):
        for f in files:
            rel = os.path.relpath(os.path.join(base, f), game).replace(os.sep, '/')
            if rel not in expected and rel != 'files.txt':
                os.remove(os.path.join(base, f))
        if base != game and not os.listdir(base):
            os.rmdir(base)


# ---------------------------------------------------------------- main

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('out')
    ap.add_argument('--jobs', type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument('--qmbc', default=os.path.join(REPO, 'tools', 'qmbc'))
    ap.add_argument('--force', action='store_true', help='remake every output')
    ap.add_argument('--no-story', action='store_true', help='assets only')
    ap.add_argument('--compile', action='store_true',
                    help='OUT is a game folder of your own: compile its story/*.qms and '
                    'modules/*.py with the engine into OUT/story.qmb, nothing else')
    args = ap.parse_args(argv)
    t0 = time.time()
    out = os.path.abspath(args.out)
    if args.compile:
        if not os.path.isdir(os.path.join(out, 'story')):
            sys.exit('demo: %s has no story/ folder' % args.out)
        if not engine_present():
            sys.exit('demo: engine/ has no rp_boot yet')
        compile_story(out, args.qmbc, {}, src=out)
        print('demo: compiled %s' % os.path.join(args.out, 'story.qmb'))
        return 0
    os.makedirs(os.path.join(out, 'game'), exist_ok=True)
    cache = os.path.join(out, '.cache')
    os.makedirs(cache, exist_ok=True)
    stamp_path = os.path.join(cache, 'stamps.json')
    stamps = {}
    if os.path.exists(stamp_path) and not args.force:
        try:
            with open(stamp_path) as f:
                stamps = json.load(f)
        except (OSError, ValueError):
            stamps = {}

    tool = ffmpeg_version()
    jobs = job_list()
    todo = []
    for rel, kind, gen, deps in jobs:
        key = job_key(rel, kind, gen, deps, tool)
        if stamps.get(rel) != key or not os.path.exists(os.path.join(out, 'game', rel)):
            todo.append((rel, kind, gen, key))

    fonts = find_fonts()
    expected = {rel for rel, _, _, _ in jobs}
    copied = 0
    for name in FONTS:
        expected.add('gui/fonts/' + name)
        copied += copy_if_changed(fonts[name], os.path.join(out, 'game', 'gui', 'fonts', name))
    for name in COMMON_FONTS:
        copied += copy_if_changed(fonts[name], os.path.join(out, 'common', name))
    prune(out, expected)

    if todo:
        with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futs = {}
            video = None
            for rel, kind, gen, key in todo:
                if kind == 'mpg':
                    import video as vmod
                    n = vmod.FPS * vmod.SECONDS
                    parts = [pool.submit(video_frames, i, min(VIDEO_FRAMES_PER_JOB, n - i))
                             for i in range(0, n, VIDEO_FRAMES_PER_JOB)]
                    video = (rel, key, parts)
                else:
                    futs[pool.submit(run_job, out, rel, kind, gen)] = (rel, key)
            if video:
                import video as vmod
                rel, key, parts = video
                dst = os.path.join(out, 'game', rel)
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                vmod.encode(dst + '.tmp', (p.result() for p in parts))
                os.replace(dst + '.tmp', dst)
                stamps[rel] = key
            for fut in concurrent.futures.as_completed(futs):
                rel, key = futs[fut]
                fut.result()
                stamps[rel] = key
    with open(stamp_path + '.tmp', 'w') as f:
        json.dump(stamps, f, indent=1, sort_keys=True)
    os.replace(stamp_path + '.tmp', stamp_path)

    paths = write_manifest(out)
    built_story = False
    if not args.no_story:
        built_story = compile_story(out, args.qmbc, stamps)
        with open(stamp_path + '.tmp', 'w') as f:
            json.dump(stamps, f, indent=1, sort_keys=True)
        os.replace(stamp_path + '.tmp', stamp_path)
    print('demo: %d of %d assets made, %d fonts copied, %d game files%s, %.1f s'
          % (len(todo), len(jobs), copied, len(paths), ', story compiled' if built_story else '',
             time.time() - t0))
    return 0


if __name__ == '__main__':
    sys.exit(main())
