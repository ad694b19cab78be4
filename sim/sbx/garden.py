"""Test names for the walled garden by name. The WAN resolver answers each
from a hosts file that `sim/sandbox dns` rewrites (a name whose address
changes), and the WAN host's garden server (sim/garden_server.py) answers
HTTP on every address with the name and the address it was reached at."""

# name -> its address when the sandbox comes up
NAMES = {
    "allowed.garden.test": "198.51.100.41",
    "img.cdn.garden.test": "198.51.100.42",
    "blocked.garden.test": "198.51.100.43",
    "moving.garden.test": "198.51.100.44",
}
# Where `sim/sandbox dns` may point a name: the addresses above and one more.
ADDRESSES = sorted(set(NAMES.values()) | {"198.51.100.45"})


def hosts_file(names):
    """The resolver's hosts file for a dict of name -> address."""
    return "".join("%s %s\n" % (address, name) for name, address in sorted(names.items()))


def parse_hosts(text):
    names = {}
    for line in text.splitlines():
        address, name = line.split()
        names[name] = address
    return names
