// The focused window, told to the Kestrova tracker alone.
//
// Exports one object on the shell's own session-bus connection (so callers
// address it as org.gnome.Shell). Its one method answers only a caller that
// owns the tracker's bus name at that moment (the installed tracker's, else
// the demo build's); every other caller gets
// AccessDenied, so no other program of the session can read window titles
// through it. It reads the focused window when asked and keeps nothing: the
// tracker asks only while a work session runs, and between calls the
// extension does no work beyond following who owns the tracker's names.
//
// Shared by both forms of the extension (GNOME 43/44 and the ES modules of
// 45+); the form's wrapper supplies Gio, GLib and Shell.

const FOCUS_OBJECT_PATH = '/com/corvane/tracker/Focus';
const FOCUS_INTERFACE_XML = `
<node>
  <interface name="com.corvane.tracker.Focus1">
    <method name="GetFocus">
      <arg type="b" direction="out" name="found"/>
      <arg type="s" direction="out" name="app_id"/>
      <arg type="u" direction="out" name="pid"/>
      <arg type="s" direction="out" name="title"/>
    </method>
  </interface>
</node>`;

// The desktop file id without ".desktop" when the shell knows the window's
// application; else the id the window gave itself (GTK's application id, the
// Wayland app_id or the X11 class).
function focusAppId(win) {
    const app = Shell.WindowTracker.get_default().get_window_app(win);
    const id = app ? app.get_id() : null;
    if (id && id.endsWith('.desktop'))
        return id.slice(0, -'.desktop'.length);
    return win.get_sandboxed_app_id() || win.get_gtk_application_id() || win.get_wm_class() || '';
}

var FocusService = class FocusService {
    constructor(trackerNames) {
        this._trackerNames = trackerNames;
        this._owners = new Map();
        this._watches = [];
        this._exported = null;
    }

    enable() {
        const bus = Gio.DBus.session;
        for (const name of this._trackerNames) {
            this._watches.push(Gio.bus_watch_name_on_connection(bus, name,
                Gio.BusNameWatcherFlags.NONE,
                (_c, watched, owner) => this._owners.set(watched, owner),
                (_c, watched) => this._owners.delete(watched)));
        }
        this._exported = Gio.DBusExportedObject.wrapJSObject(FOCUS_INTERFACE_XML, this);
        this._exported.export(bus, FOCUS_OBJECT_PATH);
    }

    disable() {
        if (this._exported) {
            this._exported.unexport();
            this._exported = null;
        }
        for (const id of this._watches)
            Gio.bus_unwatch_name(id);
        this._watches = [];
        this._owners.clear();
    }

    // The owner of the installed tracker's name (the first); only while no
    // program holds that one, the owner of the demo build's. Names on the
    // session bus go to whoever asks first: a name that no tracker runs under
    // must not open the door while the installed tracker runs.
    _trustedOwners() {
        const installed = this._owners.get(this._trackerNames[0]);
        return installed ? [installed] : [...this._owners.values()];
    }

    GetFocusAsync(_params, invocation) {
        const sender = invocation.get_sender();
        if (!sender || !this._trustedOwners().includes(sender)) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                'Only the Kestrova tracker may read the focused window');
            return;
        }
        const win = global.display.focus_window;
        const reply = win
            ? [true, focusAppId(win), Math.max(win.get_pid(), 0), win.get_title() || '']
            : [false, '', 0, ''];
        invocation.return_value(new GLib.Variant('(bsus)', reply));
    }
};
