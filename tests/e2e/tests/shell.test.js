import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { launchApp, waitInPage } from "../lib/app.js";

describe("desktop shell", () => {
  let app;
  let main;
  let dashboard;
  let layer;

  before(async () => {
    app = await launchApp({ extraWindows: ["capture-overlay-0"] });
    main = await app.page("main");
    dashboard = await app.page("dashboard");
    layer = await app.page("capture-overlay-0");
  });

  after(async () => {
    await app?.close();
  });

  it("serves the overlay at / and the hidden dashboard at /dashboard", async () => {
    assert.equal(main.url(), "quorvel://localhost/");
    assert.equal(dashboard.url(), "quorvel://localhost/dashboard");
    const root = await main.evaluate(() => document.getElementById("root") !== null);
    assert.equal(root, true);
    // Both load the same entry page; the dashboard exists but is not shown.
    assert.equal(await dashboard.evaluate(() => document.visibilityState), "hidden");
    assert.equal(await main.evaluate(() => document.visibilityState), "visible");
  });

  it("pages run under the app's content security policy", async () => {
    const csp = await main.evaluate(
      () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "",
    );
    assert.match(csp, /default-src 'self' quorvel:/);
    assert.match(csp, /'wasm-unsafe-eval'/);
  });

  it("answers commands through the bridge", async () => {
    assert.deepEqual(await main.evaluate(() => window.__e2e.settle("get_app_version")), { ok: true, value: "0.1.30" });
    assert.deepEqual(await main.evaluate(() => window.__e2e.settle("foo", { a: 1 })), {
      ok: false,
      error: "Command foo not found",
    });
    const bad = await main.evaluate(() => window.__e2e.settle("set_window_height", {}));
    assert.equal(
      bad.error,
      "invalid args `height` for command `set_window_height`: command set_window_height missing required key height",
    );
  });

  it("every module of the build answers its commands", async () => {
    // One or more commands per module, each either a plain read or one that needs
    // arguments, so a probe without arguments changes nothing.
    const commands = [
      "get_app_version", "set_window_height", "move_window", "check_screen_capture_permission",
      "set_stealth_mode", "get_stealth_mode", "get_support_log_info",
      "validate_shortcut_key", "update_shortcuts", "get_registered_shortcuts",
      "secure_storage_get", "secure_storage_save",
      "chat_stream_via_backend", "stt_transcribe_via_backend", "embeddings_via_backend", "prep_chat_via_backend",
      "get_vad_config", "get_capture_status", "get_input_devices", "get_output_devices",
      "start_cloud_stt_stream", "list_native_stt_locales",
      "plugin:sql|select", "plugin:log|log", "plugin:opener|open_url", "plugin:autostart|is_enabled",
      "plugin:updater|install", "plugin:window|start_dragging",
    ];
    const missing = await main.evaluate(async (commands) => {
      const out = [];
      for (const c of commands) {
        const r = await window.__e2e.settle(c, {});
        if (!r.ok && r.error === `Command ${c} not found`) out.push(c);
      }
      return out;
    }, commands);
    assert.deepEqual(missing, []);
  });

  it("keeps the overlay on every workspace with the app icon; its taskbar entry follows set_app_icon_visibility", {
    skip: !process.env.DISPLAY && "needs an X display",
  }, async () => {
    // The overlay's X window: the one of this process titled "Quorvel" that carries window states.
    const overlayProps = () => {
      const ids = execFileSync("xdotool", ["search", "--pid", String(app.child.pid), "--name", "^Quorvel$"])
        .toString()
        .trim()
        .split(/\s+/);
      const props = ids.map((id) =>
        execFileSync("xprop", ["-id", id, "_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_WM_ICON"]).toString(),
      );
      return props.find((p) => /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/.test(p)) ?? props.join("\n");
    };
    const settle = async (test) => {
      for (let i = 0; i < 40 && !test(overlayProps()); i++) await new Promise((r) => setTimeout(r, 50));
      return overlayProps();
    };
    for (const visible of [false, true, false]) {
      const r = await main.evaluate((v) => window.__e2e.settle("set_app_icon_visibility", { visible: v }), visible);
      assert.deepEqual(r, { ok: true, value: null });
      const props = await settle((p) => p.includes("_NET_WM_STATE_SKIP_TASKBAR") === !visible);
      assert.match(props, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/);
      assert.match(props, /_NET_WM_STATE_STICKY/);
      assert.equal(props.includes("_NET_WM_STATE_SKIP_TASKBAR"), !visible, props);
      // The app's default window icon.
      assert.match(props, /_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\)/);
    }
  });

  it("sizes the calling window", async () => {
    const r = await main.evaluate(() => window.__e2e.settle("set_window_height", { height: 240 }));
    assert.deepEqual(r, { ok: true, value: null });
    await waitInPage(main, () => window.innerHeight === 240 && window.innerWidth === 600);
  });

  it("an event emitted in one window reaches every window", async () => {
    const payload = { size: "large", n: Math.random() };
    await dashboard.evaluate((p) => window.__e2e.emit("overlay-customization-changed", p), payload);
    for (const page of [main, dashboard, layer]) {
      const got = await waitInPage(
        page,
        (n) => window.__e2e.received.find((e) => e.event === "overlay-customization-changed" && e.payload.n === n),
        payload.n,
      );
      assert.deepEqual(await got.jsonValue(), { event: "overlay-customization-changed", payload });
    }
  });

  it("bursts of events from two windows reach every window whole and in one order", async () => {
    const count = 300;
    const burst = (page, from) =>
      page.evaluate(
        (from, count) => {
          // Two names interleaved: order holds across names, not only within one.
          for (let seq = 0; seq < count; seq++)
            window.__e2e.emit(seq % 3 === 0 ? "e2e-burst-b" : "e2e-burst-a", { from, seq, text: "piece ".repeat(8) });
        },
        from,
        count,
      );
    await Promise.all([burst(main, "main"), burst(dashboard, "dashboard")]);
    const seen = [];
    for (const page of [main, dashboard, layer]) {
      await waitInPage(
        page,
        (n) => window.__e2e.received.filter((e) => e.event.startsWith("e2e-burst-")).length >= n,
        2 * count,
      );
      seen.push(
        await page.evaluate(() =>
          window.__e2e.received
            .filter((e) => e.event.startsWith("e2e-burst-"))
            .map((e) => `${e.event}:${e.payload.from}:${e.payload.seq}`),
        ),
      );
    }
    assert.equal(seen[0].length, 2 * count);
    for (const from of ["main", "dashboard"]) {
      const own = seen[0].filter((k) => k.split(":")[1] === from);
      assert.deepEqual(
        own,
        Array.from({ length: count }, (_, seq) => `${seq % 3 === 0 ? "e2e-burst-b" : "e2e-burst-a"}:${from}:${seq}`),
      );
    }
    assert.deepEqual(seen[1], seen[0]);
    assert.deepEqual(seen[2], seen[0]);
  });

  it("open_dashboard sends the navigation to every window and shows the dashboard", async () => {
    const r = await main.evaluate(() => window.__e2e.settle("open_dashboard", { path: "settings" }));
    assert.deepEqual(r, { ok: true, value: null });
    // The event reaches every window; the dashboard follows it in place.
    const nav = await waitInPage(main, () =>
      window.__e2e.received.find((e) => e.event === "dashboard-navigate" && e.payload.path === "/settings"),
    );
    assert.deepEqual((await nav.jsonValue()).payload, { path: "/settings" });
    const shown = await app.page("dashboard");
    await waitInPage(shown, () => document.visibilityState === "visible");
  });

  it("start_dragging hands the calling window to the window system", async () => {
    // Without a mouse button held (and offscreen) the window system refuses; the
    // command itself is there and answers with its own text.
    const r = await main.evaluate(() => window.__e2e.settle("plugin:window|start_dragging", { label: "main" }));
    if (!r.ok) assert.match(r.error, /^Failed to start dragging: /);
    const other = await main.evaluate(() => window.__e2e.settle("plugin:window|start_dragging", { label: "dashboard" }));
    assert.deepEqual(other, {
      ok: false,
      error: "Failed to start dragging: the window dashboard is not the calling window",
    });
  });

  it("checks plugin commands against the window's grants", async () => {
    const refused = await layer.evaluate(() => window.__e2e.settle("plugin:sql|select", { db: "sqlite:quorvel.db" }));
    assert.deepEqual(refused, { ok: false, error: "Command plugin:sql|select not allowed by ACL" });
    const dragging = await layer.evaluate(() => window.__e2e.settle("plugin:window|start_dragging"));
    assert.deepEqual(dragging, { ok: false, error: "Command plugin:window|start_dragging not allowed by ACL" });
    const nowhere = await main.evaluate(() => window.__e2e.settle("plugin:window|set_position"));
    assert.deepEqual(nowhere, { ok: false, error: "Command plugin:window|set_position not allowed by ACL" });
    // The application's own commands are not checked, from any window.
    assert.deepEqual(await layer.evaluate(() => window.__e2e.settle("check_screen_capture_permission")), {
      ok: true,
      value: true,
    });
  });

  it("deep links load the entry page in place", async () => {
    await layer.evaluate(() => {
      window.location.href = "/chats/view/12";
    });
    await waitInPage(layer, () => location.pathname === "/chats/view/12" && document.getElementById("root") !== null);
    assert.equal(layer.url(), "quorvel://localhost/chats/view/12");
    assert.equal(await layer.evaluate(() => window.__QUORVEL_WINDOW_LABEL__), "capture-overlay-0");
    assert.equal(await layer.evaluate(() => document.contentType), "text/html");
  });

  it("never navigates a window away from the app", async () => {
    await main.evaluate(() => {
      window.location.href = "quorvel-nowhere://x/";
    });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(main.url(), "quorvel://localhost/");
  });

  it("exit_app ends the process with code 0", async () => {
    const exited = new Promise((r) => app.child.once("exit", (code) => r(code)));
    // Called a moment later, so this evaluation answers before the process ends.
    await main.evaluate(() => {
      setTimeout(() => window.__e2e.invoke("exit_app"), 50);
    });
    assert.equal(await exited, 0);
  });
});
