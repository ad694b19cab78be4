"""What an init script declares to the service manager: its instances with
their command, respawn, term_timeout, environment and output, read by
sourcing the script with the sandbox's stand-in rc.common and procd helpers
(sim/standins/procd/rc.common ... declare)."""
import os
import subprocess

from . import paths

RC_COMMON = os.path.join(paths.SIM, "standins", "procd", "rc.common")
# procd's own defaults.
DEFAULT_TERM_TIMEOUT = 5
DEFAULT_RESPAWN = (3600, 5, 5)


class Declaration:
    def __init__(self):
        self.instances = []  # dicts: name, command, respawn, term_timeout, env, stdout, stderr
        self.triggers = []


def parse(text):
    """The declaration lines of rc.common's declare action."""
    declared = Declaration()
    instance, param = None, None
    for line in text.splitlines():
        word, _, rest = line.partition(" ")
        if word == "instance":
            instance = {"name": rest, "params": {}}
        elif word == "param" and instance is not None:
            param = (rest, [])
        elif word == "arg" and param is not None:
            param[1].append(rest)
        elif word == "end" and param is not None:
            instance["params"][param[0]] = param[1]
            param = None
        elif word == "close" and instance is not None:
            declared.instances.append(instance_of(instance))
            instance = None
        elif word == "trigger":
            declared.triggers.append(rest)
    return declared


def instance_of(raw):
    params = raw["params"]
    respawn = None
    if "respawn" in params:
        values = [int(v) for v in params["respawn"]] + list(DEFAULT_RESPAWN)[len(params["respawn"]):]
        respawn = tuple(values[:3])
    env = dict(item.split("=", 1) for item in params.get("env", []) if "=" in item)
    return {
        "name": raw["name"],
        "command": params.get("command", []),
        "respawn": respawn,
        "term_timeout": int(params.get("term_timeout", [DEFAULT_TERM_TIMEOUT])[0]),
        "env": env,
        "stdout": params.get("stdout", ["0"])[0] == "1",
        "stderr": params.get("stderr", ["0"])[0] == "1",
    }


def declare(script, env=None, rc_common=RC_COMMON):
    """Sources the init script and returns what its start_service declares."""
    out = subprocess.run(["/bin/sh", rc_common, script, "declare"], env=env, check=True,
                         text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=30).stdout
    return parse(out)
