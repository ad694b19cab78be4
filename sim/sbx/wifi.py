"""The routers' access points: a radio's main and guest access point as
OpenWrt names them up to 22.03 ("wlan") and from 23.05 ("phy"), chosen by
`sim/sandbox up --wifi-names`."""
ACCESS_POINTS = {"wlan": ("wlan0", "wlan0-1"), "phy": ("phy0-ap0", "phy0-ap1")}
DEFAULT = "wlan"


def access_points(names):
    """(main, guest) of a naming scheme."""
    return ACCESS_POINTS[names]
