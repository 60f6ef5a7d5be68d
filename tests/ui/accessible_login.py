#!/usr/bin/python3
"""Logs in to the real launcher the way a screen reader user does: through
the AT-SPI accessibility bus only; and, first, meets a sync that fails.

Run inside a session bus, as ctest does (the script starts its own Xvfb):

    dbus-run-session -- tests/ui/accessible_login.py --launcher PROGRAM

It starts a login service on 127.0.0.1, points the launcher at it (and at a
content server that does not answer, so the launcher moves on to the login
page), then walks the launcher's accessible tree: every control must have a
role and a name. It focuses the user name and password fields by their
actions, types into them with key events synthesised by the accessibility
registry, and presses "Entrar al mundo" through its action: first with a
wrong password, whose error must appear as an alert named by its text,
then with the right one, after which the game starts with the session token
and the launcher ends with status 0. Last, a launcher whose installed game
program is gone: its launch error offers "Reparar archivos" as a button.

Before that, a launcher whose content server serves one pack slowly and
damaged: while the pack comes down the progress must not be read out at every
change (at most every 10 s or 10 points), nothing is an alert; once the sync
has failed, its message is an alert, "Reintentar" has the focus, the settings
and "Copiar detalles" are there, every node the focus can reach has a name,
and the page title is a heading. After the wrong password the password is
selected, so that typing the right one replaces it.
"""

import argparse
import http.server
import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

pyatspi = None  # imported once the display exists: see main()

USER, PASSWORD, TOKEN = "ana", "kestrel secreto", "token-for-ana"
BOUND_S = 60  # every wait below is bounded by this


received_logins = []

PACK_BYTES = 2 * 1024 * 1024
PACK_CHUNKS = 128
PACK_SECONDS = 4.0


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def field(number, value):
    """One protobuf field: bytes and text as length-delimited, ints as varints."""
    if isinstance(value, int):
        return varint(number << 3) + varint(value)
    data = value.encode() if isinstance(value, str) else value
    return varint(number << 3 | 2) + varint(len(data)) + data


# One pack whose checksum the served bytes do not match: the sync fails after
# its download, with a critical error.
DAMAGED_MANIFEST = field(1, "1") + field(3, field(1, "big.pak") + field(2, "1") +
                                         field(3, "0" * 64) + field(6, PACK_BYTES))


class SlowContentServer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/manifest":
            self.send_bytes(DAMAGED_MANIFEST)
        elif self.path == "/data/big.pak":
            self.send_response(200)
            self.send_header("Content-Length", str(PACK_BYTES))
            self.end_headers()
            chunk = b"x" * (PACK_BYTES // PACK_CHUNKS)
            for _ in range(PACK_CHUNKS):
                self.wfile.write(chunk)
                self.wfile.flush()
                time.sleep(PACK_SECONDS / PACK_CHUNKS)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def send_bytes(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class LoginService(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        received_logins.append(body)
        if body == {"username": USER, "password": PASSWORD}:
            status, reply = 200, json.dumps({"token": TOKEN}).encode()
        else:
            status, reply = 401, "Credenciales inválidas".encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def start_virtual_display():
    """An Xvfb of our own on a display number far from the usual ones, so
    that other virtual displays on the machine do not get in the way."""
    rng = random.Random()
    for _ in range(20):  # bounded: another number when one is taken
        number = rng.randrange(300, 3000)
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        # -noreset: without it the server resets whenever its last client
        # leaves (our readiness probe, a bus daemon) and drops whoever is
        # connecting at that moment, the launcher included.
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24",
                                   "-nolisten", "tcp", "-noreset"], stderr=subprocess.DEVNULL)

        def ready():
            if server.poll() is not None:
                return "gone"
            with socket.socket(socket.AF_UNIX) as s:
                return "ready" if s.connect_ex(f"/tmp/.X11-unix/X{number}") == 0 else None

        if wait_for("Xvfb to accept clients", ready) == "ready":
            return server, f":{number}"
    fail("no display number for Xvfb")


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fail(message):
    print("accessible_login: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition):
    deadline = time.monotonic() + BOUND_S
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + (what() if callable(what) else what))


def walk(node, depth=0, out=None):
    out = [] if out is None else out
    if node is None or depth > 40:
        return out
    out.append(node)
    for i in range(node.childCount):
        try:
            walk(node.getChildAtIndex(i), depth + 1, out)
        except Exception:  # a child went away while we walked
            pass
    return out


def launcher_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def find(app, role, name):
    for node in walk(app):
        try:
            if node.getRole() == role and node.name == name and \
                    node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        except Exception:
            pass
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "Press", "click", "toggle"):
            return action.doAction(i)
    return action.doAction(0)


def do_action(node, wanted):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == wanted:
            return action.doAction(i)
    fail(f"{node.name!r} has no {wanted} action")


def type_into(node, text, erase=0):
    """Focuses the field by its action and types as an assistive tool does:
    key events synthesised by the accessibility registry. With no window
    manager, X sends keys to the window under the pointer, so the registry
    first moves the pointer onto the field."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2, "abs")
    do_action(node, "SetFocus")
    wait_for(f"focus on {node.name!r}",
             lambda: node.getState().contains(pyatspi.STATE_FOCUSED))
    for _ in range(erase):
        pyatspi.Registry.generateKeyboardEvent(0xFF08, None, pyatspi.KEY_SYM)  # BackSpace
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    time.sleep(0.3)


def check_tree(app):
    """Every control the player can reach has a role and a name."""
    controls = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_ENTRY,
                pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT, pyatspi.ROLE_RADIO_BUTTON}
    seen = []
    for node in walk(app):
        try:
            role = node.getRole()
            showing = node.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            continue
        if role in controls and showing:
            if not node.name:
                fail(f"a {node.getRoleName()} without a name")
            seen.append((node.getRoleName(), node.name))
    print("accessible_login: controls on the login page:", seen)
    names = {name for _, name in seen}
    # The content server does not answer: the quiet offline sign's retry.
    for wanted in ("Usuario", "Contraseña", "Recordar usuario", "Entrar al mundo", "Ajustes",
                   "Minimizar", "Cerrar", "Reintentar la conexión"):
        if wanted not in names:
            fail(f"no control named {wanted!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    args = parser.parse_args()

    service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LoginService)
    threading.Thread(target=service.serve_forever, daemon=True).start()
    auth_url = f"http://127.0.0.1:{service.server_address[1]}"
    nowhere = f"http://127.0.0.1:{closed_port()}"

    display_server, display = start_virtual_display()
    # The launcher, and the accessibility bus and registry that the session
    # bus starts on demand, all need the display: the registry synthesises
    # the keys there. So the display comes first, then the bus.
    os.environ["DISPLAY"] = display
    subprocess.run(["dbus-update-activation-environment", f"DISPLAY={display}"], check=True)
    global pyatspi
    import pyatspi as atspi
    pyatspi = atspi
    content = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowContentServer)
    threading.Thread(target=content.serve_forever, daemon=True).start()
    content_url = f"http://127.0.0.1:{content.server_address[1]}"
    try:
        run_failed_sync(args.launcher, content_url, auth_url, nowhere)
        run_login(args.launcher, auth_url, nowhere)
        run_launch_repair(args.launcher, auth_url, nowhere)
    finally:
        display_server.terminate()
        display_server.wait()
    print("accessible_login: logged in through the accessibility bus")


def launcher_env(home, sync_url, auth_url, nowhere, game):
    env = dict(os.environ)
    env.update({
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "KESTRIN_CONFIG": os.path.join(home, "session.toml"),
        "SYNC_URL": sync_url,
        "RELEASES_HOST": nowhere,
        "DUNMERE_AUTH_URL": auth_url,
        "DUNMERE_CLIENT_DIR": os.path.join(home, "client"),
        "GAME_EXECUTABLE": game,
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        "QT_QPA_PLATFORM": "xcb",
    })
    env.pop("APPDATA", None)
    return env


def wait_registered(launcher):
    def registered():
        if launcher.poll() is not None:
            fail(f"the launcher ended early with status {launcher.returncode}")
        return launcher_app(launcher.pid)

    return wait_for("the launcher on the accessibility bus", registered)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def run_failed_sync(program, content_url, auth_url, nowhere):
    with tempfile.TemporaryDirectory() as home:
        env = launcher_env(home, content_url, auth_url, nowhere, os.path.join(home, "none"))
        launcher = subprocess.Popen([program], env=env)
        try:
            app = wait_registered(launcher)
            # Every change of an accessible name is something a screen reader
            # may read out; counted per object while the pack comes down.
            renamed = {}

            def on_rename(event):
                try:
                    key = (event.source.getRoleName(), event.source.path)
                    renamed[key] = renamed.get(key, 0) + 1
                except Exception:
                    pass

            pyatspi.Registry.registerEventListener(on_rename,
                                                   "object:property-change:accessible-name")
            progress = wait_for("the progress bar",
                                lambda: find_role(app, pyatspi.ROLE_PROGRESS_BAR))
            heading = wait_for("the heading", lambda: find(app, pyatspi.ROLE_HEADING,
                                                           "Actualizando"))
            alerts_while_syncing = []

            def failed():
                pyatspi.Registry.pumpQueuedEvents()
                retry = find(app, pyatspi.ROLE_PUSH_BUTTON, "Reintentar")
                alert = find_role(app, pyatspi.ROLE_ALERT)
                if retry is None and alert is not None:
                    # The failure may have come between the two looks.
                    retry = find(app, pyatspi.ROLE_PUSH_BUTTON, "Reintentar")
                    if retry is None:
                        alerts_while_syncing.append(alert.name)
                return retry

            retry = wait_for("the failed sync page", failed)
            if alerts_while_syncing:
                fail(f"alerts while the sync ran: {alerts_while_syncing}")
            print("accessible_login: progress as last heard:", progress.name)
            pyatspi.Registry.pumpQueuedEvents()
            pyatspi.Registry.deregisterEventListener(on_rename,
                                                     "object:property-change:accessible-name")
            print("accessible_login: names changed while syncing:", renamed)
            # About PACK_SECONDS of download: a name may change at the start,
            # every 10 points of the whole run and at the end; far fewer than
            # the figures did.
            for (role, _), count in renamed.items():
                if role != "alert" and count > 12:
                    fail(f"a {role} changed its name {count} times while the pack came down")
            alert = find_role(app, pyatspi.ROLE_ALERT)
            if alert is None or not alert.name:
                fail("the failed sync's message is not an alert")
            print("accessible_login: failure alert:", alert.name)
            wait_for("the focus on Reintentar",
                     lambda: retry.getState().contains(pyatspi.STATE_FOCUSED))
            for role, name in ((pyatspi.ROLE_PUSH_BUTTON, "Ajustes"),
                               (pyatspi.ROLE_PUSH_BUTTON, "Copiar detalles")):
                if find(app, role, name) is None:
                    fail(f"no {name!r} on the failed sync page")
            if not showing(heading):
                fail("the page title is not a heading")
            check_focusable_named(app)
            try:
                press(find(app, pyatspi.ROLE_PUSH_BUTTON, "Cerrar"))
            except Exception:  # the launcher ends at once, before it answers
                pass
            status = launcher.wait(timeout=BOUND_S)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()
        if status != 0:
            fail(f"the launcher ended with status {status} after Cerrar")


def check_focusable_named(app):
    """Every node a screen reader can move to has a name, shown or not."""
    unnamed = []
    for node in walk(app):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSABLE) and not node.name:
                unnamed.append(node.getRoleName())
        except Exception:
            pass
    if unnamed:
        fail(f"focusable nodes without a name on the failed sync page: {unnamed}")


def find_role(app, role):
    for node in walk(app):
        try:
            if node.getRole() == role and showing(node):
                return node
        except Exception:
            pass
    return None


def run_login(program, auth_url, nowhere):
    with tempfile.TemporaryDirectory() as home:
        game_args = os.path.join(home, "game-args.txt")
        game = os.path.join(home, "game")
        with open(game, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{game_args}"\n')
        os.chmod(game, 0o755)
        env = launcher_env(home, nowhere, auth_url, nowhere, game)
        launcher = subprocess.Popen([program], env=env)
        try:
            app = wait_registered(launcher)
            user = wait_for("the user name field",
                            lambda: find(app, pyatspi.ROLE_TEXT, "Usuario")
                            or find(app, pyatspi.ROLE_ENTRY, "Usuario"))
            password = wait_for("the password field",
                                lambda: find(app, pyatspi.ROLE_PASSWORD_TEXT, "Contraseña"))
            submit = wait_for("the submit button",
                              lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Entrar al mundo"))
            check_tree(app)
            if find(app, pyatspi.ROLE_HEADING, "Iniciar sesión") is None:
                fail("the login page's title is not a heading")

            # What a screen reader hears of alerts: one that appears (its
            # showing state) or one whose text changes (its name).
            announced = []

            def on_event(event):
                try:
                    if event.source.getRole() == pyatspi.ROLE_ALERT and event.source.name:
                        announced.append(event.source.name)
                except Exception:
                    pass

            pyatspi.Registry.registerEventListener(on_event,
                                                   "object:property-change:accessible-name",
                                                   "object:state-changed:showing")

            type_into(user, USER)
            type_into(password, "wrong")
            press(submit)
            wanted = "Error 401: Credenciales inválidas"

            # The error is on the page as an alert named by its text, which
            # is what a screen reader reads out when it is announced.
            alert = wait_for(lambda: f"the error as an alert (logins: {received_logins})",
                             lambda: find(app, pyatspi.ROLE_ALERT, wanted))
            pyatspi.Registry.pumpQueuedEvents()
            print("accessible_login: alert:", alert.name, "; events heard:", announced)

            # The wrong password is selected: typing replaces it.
            def selected():
                text = password.queryText()
                return text.getNSelections() == 1 and \
                    text.getSelection(0) == (0, len("wrong"))

            wait_for("the wrong password selected", selected)
            type_into(password, PASSWORD)
            submit = wait_for("the submit button again",
                              lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Entrar al mundo"))
            press(submit)
            status = launcher.wait(timeout=BOUND_S)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()
        if status != 0:
            fail(f"the launcher ended with status {status}")
        with open(game_args) as f:
            received = f.read().split("\n")
        if f"--session-token={TOKEN}" not in received:
            fail(f"the game did not get the token: {received}")


def run_launch_repair(program, auth_url, nowhere):
    """An installed client whose game program is gone, and no content server
    to notice: the login's launch error is an alert, and "Reparar archivos"
    beside it is a button that starts the repair through its action."""
    with tempfile.TemporaryDirectory() as home:
        client = os.path.join(home, "client")
        os.makedirs(client)
        with open(os.path.join(client, "client.toml"), "w") as f:
            f.write('version = "1.0"\nexecutable = "bin/game"\n')
        env = launcher_env(home, nowhere, auth_url, nowhere, "")
        env.pop("GAME_EXECUTABLE")
        launcher = subprocess.Popen([program], env=env)
        try:
            app = wait_registered(launcher)
            user = wait_for("the user name field",
                            lambda: find(app, pyatspi.ROLE_TEXT, "Usuario")
                            or find(app, pyatspi.ROLE_ENTRY, "Usuario"))
            password = wait_for("the password field",
                                lambda: find(app, pyatspi.ROLE_PASSWORD_TEXT, "Contraseña"))
            type_into(user, USER)
            type_into(password, PASSWORD)
            press(find(app, pyatspi.ROLE_PUSH_BUTTON, "Entrar al mundo"))

            def launch_error():
                alert = find_role(app, pyatspi.ROLE_ALERT)
                if alert is not None and alert.name.startswith("No se pudo lanzar el juego"):
                    return alert
                return None

            alert = wait_for("the launch error as an alert", launch_error)
            print("accessible_login: launch error:", alert.name)
            repair = wait_for("Reparar archivos beside the error",
                              lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Reparar archivos"))
            press(repair)
            wait_for("the sync page after Reparar archivos",
                     lambda: find(app, pyatspi.ROLE_HEADING, "Actualizando"))
            try:
                press(find(app, pyatspi.ROLE_PUSH_BUTTON, "Cerrar"))
            except Exception:  # the launcher ends at once, before it answers
                pass
            status = launcher.wait(timeout=BOUND_S)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()
        if status != 0:
            fail(f"the launcher ended with status {status} after Cerrar")


if __name__ == "__main__":
    main()
