"""Where the sandbox keeps its code and its per-sandbox state."""
import os

SIM = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(SIM)
STATE_ROOT = "/run/hotspotd-sandbox"


def state_dir(name):
    return os.path.join(STATE_ROOT, name)


def netns(name, host):
    return "hsb-%s-%s" % (name, host)
