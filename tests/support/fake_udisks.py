#!/usr/bin/python3
"""A stand-in udisks daemon for tests: one ATA disk (sda) with SMART data
and one NVMe drive (nvme0n1) with controller health, on the session bus that
DBUS_SESSION_BUS_ADDRESS names. Prints "ready" once the name is owned."""
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ROOT = '/org/freedesktop/UDisks2'
OM = 'org.freedesktop.DBus.ObjectManager'
PROPS = 'org.freedesktop.DBus.Properties'
BLOCK = 'org.freedesktop.UDisks2.Block'
DRIVE = 'org.freedesktop.UDisks2.Drive'
ATA = 'org.freedesktop.UDisks2.Drive.Ata'
NVME = 'org.freedesktop.UDisks2.NVMe.Controller'


def path_bytes(p):
    return dbus.Array([dbus.Byte(c) for c in p.encode() + b'\0'], signature='y')


class Obj(dbus.service.Object):
    def __init__(self, bus, path, ifaces):
        super().__init__(bus, path)
        self.ifaces = ifaces

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return self.ifaces.get(iface, {})

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, iface, name):
        return self.ifaces[iface][name]


class AtaDrive(Obj):
    @dbus.service.method(ATA, in_signature='a{sv}', out_signature='')
    def SmartUpdate(self, options):
        if not options.get('nowakeup', False):
            raise dbus.exceptions.DBusException('the stand-in wants nowakeup',
                                                name='org.freedesktop.UDisks2.Error.Failed')
        self.ifaces[ATA]['SmartUpdated'] = dbus.UInt64(int(time.time()))

    @dbus.service.method(ATA, in_signature='a{sv}', out_signature='a(ysqiiixia{sv})')
    def SmartGetAttributes(self, options):
        return dbus.Array([
            dbus.Struct((dbus.Byte(9), 'power-on-hours', dbus.UInt16(0), 99, 99, 0, dbus.Int64(36000000), 2,
                         dbus.Dictionary({}, signature='sv'))),
            dbus.Struct((dbus.Byte(12), 'power-cycle-count', dbus.UInt16(0), 99, 99, 0, dbus.Int64(321), 1,
                         dbus.Dictionary({}, signature='sv'))),
        ], signature='(ysqiiixia{sv})')


class NvmeDrive(Obj):
    @dbus.service.method(NVME, in_signature='a{sv}', out_signature='a{sv}')
    def SmartGetAttributes(self, options):
        return dbus.Dictionary({
            'avail_spare': dbus.Byte(98), 'spare_thresh': dbus.Byte(10), 'percent_used': dbus.Byte(7),
            'total_data_read': dbus.UInt64(5000000000), 'total_data_written': dbus.UInt64(7000000000),
            'power_cycles': dbus.UInt64(44), 'unsafe_shutdowns': dbus.UInt64(2), 'media_errors': dbus.UInt64(0),
            'num_err_log_entries': dbus.UInt64(1)}, signature='sv')


class Manager(dbus.service.Object):
    def __init__(self, bus, objects):
        super().__init__(bus, ROOT)
        self.objects = objects

    @dbus.service.method(OM, out_signature='a{oa{sa{sv}}}')
    def GetManagedObjects(self):
        return {o.__dbus_object_path__: o.ifaces for o in self.objects}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName('org.freedesktop.UDisks2', bus)
    ata_path = ROOT + '/drives/Standin_ATA'
    nvme_path = ROOT + '/drives/Standin_NVMe'
    objects = [
        Obj(bus, ROOT + '/block_devices/sda', {BLOCK: {
            'Device': path_bytes('/dev/sda'), 'PreferredDevice': path_bytes('/dev/sda'),
            'DeviceNumber': dbus.UInt64(2048), 'Drive': dbus.ObjectPath(ata_path), 'Size': dbus.UInt64(10 ** 12)}}),
        AtaDrive(bus, ata_path, {
            DRIVE: {'Model': 'Stand-in ATA', 'Vendor': '', 'RotationRate': dbus.Int32(7200)},
            ATA: {'SmartSupported': True, 'SmartEnabled': True, 'SmartUpdated': dbus.UInt64(0),
                  'SmartFailing': False, 'SmartTemperature': dbus.Double(310.15),
                  'SmartPowerOnSeconds': dbus.UInt64(36000)}}),
        Obj(bus, ROOT + '/block_devices/nvme0n1', {BLOCK: {
            'Device': path_bytes('/dev/nvme0n1'), 'PreferredDevice': path_bytes('/dev/nvme0n1'),
            'DeviceNumber': dbus.UInt64(259 << 8), 'Drive': dbus.ObjectPath(nvme_path), 'Size': dbus.UInt64(10 ** 12)}}),
        NvmeDrive(bus, nvme_path, {
            DRIVE: {'Model': 'Stand-in NVMe', 'Vendor': '', 'RotationRate': dbus.Int32(0)},
            NVME: {'SmartUpdated': dbus.UInt64(1700000000), 'SmartCriticalWarning': dbus.Array(['temperature'], signature='s'),
                   'SmartPowerOnHours': dbus.UInt64(1234), 'SmartTemperature': dbus.UInt16(318)}}),
    ]
    Manager(bus, objects)
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    sys.exit(main())
