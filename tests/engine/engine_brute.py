# The explorer: a systematic walk reaches every label and takes every
# choice (a planted variable opens the hidden one), saving, loading and
# rolling back on the way; a broken story is reported, not fatal.
import _gfx
import json
import rp_boot
from rp_boot import explore, story

print(explore.settings({'VN_BF_PLANT': 'keys_found=1,name=x', 'VN_BF_PREFER': 'North, Wait'})['plant'],
      explore.settings({'VN_BF_PREFER': 'North, Wait'})['prefer'], explore.settings({})['mode'])
_gfx.env.update({'VN_SEED': '7', 'VN_BF_MODE': 'systematic', 'VN_BF_EVENTS': '400',
                 'VN_BF_SECS': '600', 'VN_BF_PLANT': 'keys_found=1'})
rp_boot.brute()
print('-- random mode with a trace, on a story whose path raises')
story.G.label_hits.clear()
_gfx.env.clear()
_gfx.env.update({'VN_SEED': '3', 'VN_BF_EVENTS': '30', 'VN_TRACE': '1'})
orig = story.RLabel.execute


def broken(self, r):
    if self.name == 'shop':
        raise ValueError('no shopkeeper')
    return orig(self, r)


story.RLabel.execute = broken
rp_boot.brute()
