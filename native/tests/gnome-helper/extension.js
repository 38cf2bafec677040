// Test sessions only (scripts/with-gnome installs it in the session's HOME):
// GNOME Shell gives clients no way to move the focus, so the tests ask this
// helper. Activate(app_id) focuses the first window whose Wayland app_id (or
// GTK application id) is app_id and answers whether there was one; List()
// describes every window and Focused() names the focused one.
'use strict';

const {Gio, GLib} = imports.gi;

const XML = `
<node>
  <interface name="com.corvane.tracker.TestHelper">
    <method name="Activate">
      <arg type="s" direction="in" name="app_id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
    <method name="Focused">
      <arg type="s" direction="out" name="app_id"/>
    </method>
    <method name="List">
      <arg type="s" direction="out" name="windows"/>
    </method>
  </interface>
</node>`;

class Helper {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(XML, this);
        this._exported.export(Gio.DBus.session, '/com/corvane/tracker/TestHelper');
    }

    disable() {
        this._exported.unexport();
        this._exported = null;
    }

    // Every window as "wm class|gtk application id|title|focused", one per
    // line, for a test's failure message.
    List() {
        const focused = global.display.focus_window;
        return global.get_window_actors().map(actor => {
            const win = actor.get_meta_window();
            return [win.get_wm_class(), win.get_gtk_application_id(), win.get_title(),
                win === focused].join('|');
        }).join('\n');
    }

    Focused() {
        const win = global.display.focus_window;
        return win ? win.get_wm_class() || '' : '';
    }

    Activate(appId) {
        for (const actor of global.get_window_actors()) {
            const win = actor.get_meta_window();
            if (win.get_wm_class() === appId || win.get_gtk_application_id() === appId) {
                win.activate(global.get_current_time());
                return true;
            }
        }
        return false;
    }
}

function init() {
    return new Helper();
}
