// The page against a fake back end: commands go out with the token and JSON arguments,
// errors reject with the response text, and the event stream drives the views.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { TOKEN, chromiumMissing, launchBrowser, openPage, startFakeBackend, until } from "./support.mjs";

describe("bridge client", { skip: chromiumMissing }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function session() {
    const backend = await startFakeBackend();
    const { page, problems } = await openPage(browser.context, backend.url);
    await page.waitForSelector(".ruvo-pet");
    await until(() => backend.open === 1, { what: "event stream" });
    const done = async () => {
      await page.close();
      await backend.close();
    };
    return { backend, page, problems, done };
  }

  const callsOf = (backend, name) => backend.calls.filter((c) => c.name === name);

  test("commands carry the token and their JSON arguments", async () => {
    const { backend, page, problems, done } = await session();
    await until(() => callsOf(backend, "ruvo_get_status").length && callsOf(backend, "ruvo_get_history").length, { what: "start calls" });
    for (const c of [callsOf(backend, "ruvo_get_status")[0], callsOf(backend, "ruvo_get_history")[0]]) {
      assert.equal(c.method, "POST");
      assert.equal(c.authorization, `Bearer ${TOKEN}`);
      assert.match(c.contentType, /^application\/json/);
      assert.deepEqual(JSON.parse(c.body), {});
    }
    // the first status fills the header
    assert.equal(await page.locator('[data-el="modelText"]').textContent(), "· fake-model");

    await page.click(".ruvo-pet");
    await until(() => callsOf(backend, "ruvo_set_chat_open").length, { what: "set_chat_open" });
    assert.deepEqual(JSON.parse(callsOf(backend, "ruvo_set_chat_open")[0].body), { open: true });

    await page.locator("textarea").fill("  water the plants  ");
    await page.locator("textarea").press("Enter");
    await until(() => callsOf(backend, "ruvo_send_message").length, { what: "send" });
    assert.deepEqual(JSON.parse(callsOf(backend, "ruvo_send_message")[0].body), { text: "water the plants" });

    await page.click('[data-el="pauseBtn"]');
    await until(() => callsOf(backend, "ruvo_set_paused").length, { what: "pause" });
    assert.deepEqual(JSON.parse(callsOf(backend, "ruvo_set_paused")[0].body), { paused: true });
    assert.equal(await page.locator('[data-el="statusText"]').textContent(), "Paused");
    assert.equal(await page.locator(".ruvo-chat").evaluate((e) => e.classList.contains("is-paused")), true);
    assert.deepEqual(problems, []);
    await done();
  });

  test("an error response rejects with its text; a null result resolves to null", async () => {
    const { backend, page, done } = await session();
    backend.replies.set("ruvo_get_run", { status: 500, body: "runs lock poisoned" });
    backend.replies.set("ruvo_set_telegram", { status: 400, body: "bad token" });
    const outcome = await page.evaluate(() =>
      window.ruvo.api.invoke("ruvo_get_run", { id: "x" }).then(
        (v) => ({ resolved: v }),
        (e) => ({ rejected: e }),
      ),
    );
    assert.deepEqual(outcome, { rejected: "runs lock poisoned" });
    assert.equal(await page.evaluate(() => window.ruvo.api.invoke("ruvo_cancel", {})), null);

    // the settings view shows its own text for a failed save
    await page.click(".ruvo-pet");
    await page.click('[data-view="settings"]');
    await page.fill('[data-el="tgToken"]', "1:x");
    await page.click('[data-el="tgSave"]');
    await page.locator(".set-status", { hasText: "Couldn't save — check the token" }).waitFor();
    assert.equal(await page.locator('[data-el="tgToken"]').inputValue(), "1:x");
    await done();
  });

  test("streamed chat pieces assemble into one Markdown bubble", async () => {
    const { backend, page, done } = await session();
    await page.click(".ruvo-pet");
    const id = "0b8f3c1e-7d0a-4c53-9a54-5b8d4a1d2e10";
    backend.push("ruvo://chat", { id, role: "assistant", delta: "**Done**" });
    backend.push("ruvo://chat", { id, role: "assistant", delta: " with\nthe list" });
    backend.push("ruvo://chat", { id, role: "assistant", done: true });
    const bubble = page.locator(".msg.role-assistant .is-markdown");
    await bubble.locator("br").waitFor({ state: "attached" });
    assert.equal(await page.locator(".msg.role-assistant").count(), 1);
    assert.equal(await bubble.locator("strong").textContent(), "Done");
    assert.equal((await bubble.textContent()).trim(), "Done withthe list");

    // content replaces, then a delta in the same payload appends
    backend.push("ruvo://chat", { id, role: "assistant", content: "fresh", delta: " tail" });
    await page.locator(".msg.role-assistant", { hasText: "fresh tail" }).waitFor();
    // a tool line is plain text
    backend.push("ruvo://chat", { id: "t-1", role: "tool", content: "**not bold**", done: true });
    await page.locator(".msg.role-tool").waitFor();
    assert.equal(await page.locator(".msg.role-tool .msg-text").textContent(), "**not bold**");

    // A streamed reply closed with empty text (it was only tool calls, or a draft sent back)
    // leaves no bubble; one closed with its text keeps it.
    backend.push("ruvo://chat", { id: "s-1", role: "assistant", delta: "{\"name\": \"write_file\"" });
    await page.locator(".msg.role-assistant", { hasText: "write_file" }).waitFor();
    backend.push("ruvo://chat", { id: "s-1", role: "assistant", content: "", done: true });
    backend.push("ruvo://chat", { id: "s-2", role: "assistant", delta: "Wrote " });
    backend.push("ruvo://chat", { id: "s-2", role: "assistant", content: "Wrote it.", done: true });
    await page.locator(".msg.role-assistant", { hasText: "Wrote it." }).waitFor();
    assert.equal(await page.locator(".msg.role-assistant", { hasText: "write_file" }).count(), 0);
    assert.equal(await page.locator(".msg.role-assistant").count(), 2);
    await done();
  });

  test("markdown with scripts or handlers shows text only and runs nothing", async () => {
    const { backend, page, problems, done } = await session();
    await page.click(".ruvo-pet");
    backend.push("ruvo://chat", {
      id: "x1",
      role: "assistant",
      content:
        'hi <script>window.__ran = 1</script><img src="data:," onerror="window.__ran = 2"><a href="javascript:window.__ran=3">link</a> <iframe src="/"></iframe><form><input name="q"></form>\n\n- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |',
      done: true,
    });
    const md = page.locator(".msg.role-assistant .is-markdown");
    await md.locator("table").waitFor();
    assert.equal(await md.locator("script, iframe, form, [onerror], [style]").count(), 0);
    assert.equal(await md.locator('input[type="checkbox"][disabled]').count(), 1);
    assert.equal(await md.locator('input:not([type="checkbox"])').count(), 0);
    assert.equal(await md.locator("a").getAttribute("href"), null);
    await page.locator(".msg.role-assistant a").click().catch(() => {});
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    // The sanitiser's detached parse may try the image's handler; the content policy refuses
    // it there. Nothing else may complain.
    assert.deepEqual(problems.filter((p) => !p.includes("inline event handler")), []);
    await done();
  });

  test("state, action, tick, log and approval events reach their views", async () => {
    const { backend, page, done } = await session();
    const status = page.locator('[data-el="statusText"]');

    backend.push("ruvo://state", { paused: false, busy: true, model: "  big-model  " });
    await status.filter({ hasText: "Working…" }).waitFor({ state: "attached" });
    assert.equal(await page.locator('[data-el="modelText"]').textContent(), "· big-model");
    assert.equal(await page.locator(".send-btn").getAttribute("title"), "Stop");
    backend.push("ruvo://state", { paused: true, busy: true, model: null });
    await status.filter({ hasText: "Paused" }).waitFor({ state: "attached" });
    assert.equal(await page.locator('[data-el="modelText"]').textContent(), "");

    backend.push("ruvo://action", { text: "taking a look at your screen..." });
    await page.locator(".ruvo-pet.has-action").waitFor();
    assert.equal(await page.locator(".ruvo-action-line").textContent(), "taking a look at your screen...");
    backend.push("ruvo://action", { text: "   " });
    await page.locator(".ruvo-pet:not(.has-action)").waitFor();

    backend.push("ruvo://tick", { petX: 1, petY: 2, cursorX: 3, cursorY: 4, state: "sleep", facing: "left" });
    await page.locator(".ruvo-pet.state-sleep.facing-left").waitFor();
    assert.equal(await page.locator(".cat-zzz").isVisible(), true);
    assert.equal(await page.locator(".cat-frame").evaluate((e) => e.style.transform), "scaleX(1)");
    backend.push("ruvo://tick", { state: "flying", facing: "up" });
    await page.locator(".ruvo-pet.state-idle.facing-up").waitFor();
    assert.equal(await page.locator(".cat-frame").evaluate((e) => e.style.transform), "scaleX(-1)");

    // an approval opens the closed panel; its expiry resolves the card as denied
    backend.push("ruvo://approval", { id: "a1", tool: "run_powershell", action: "", reason: null });
    await page.locator(".ruvo-chat.open").waitFor();
    const card = page.locator("#approval-a1");
    assert.equal(await card.locator(".ap-reason").textContent(), "This action may be hard to undo.");
    assert.equal(await card.locator(".ap-action").isVisible(), false);
    backend.push("ruvo://approval", { id: "a1", expired: true });
    await card.locator(".ap-status", { hasText: "Expired — treated as denied" }).waitFor();
    assert.equal(await card.evaluate((c) => c.classList.contains("was-denied")), true);

    // an answered card stays answered when its expiry arrives; an expiry never opens the panel
    backend.push("ruvo://approval", { id: "a2", tool: "web_request", action: "POST /x", reason: "changes data on a web service" });
    await page.locator("#approval-a2").waitFor();
    await page.locator("#approval-a2 .ap-deny").click();
    await until(() => backend.calls.some((c) => c.name === "ruvo_approve"), { what: "approve" });
    assert.deepEqual(JSON.parse(backend.calls.find((c) => c.name === "ruvo_approve").body), { id: "a2", approved: false });
    backend.push("ruvo://approval", { id: "a2", expired: true });
    await page.click('[data-el="closeBtn"]');
    backend.push("ruvo://approval", { id: "a9", expired: true });
    await page.waitForTimeout(200);
    assert.equal(await page.locator("#approval-a2 .ap-status").textContent(), "Denied ✕");
    assert.equal(await page.locator(".ruvo-chat.open").count(), 0);
    await done();
  });

  test("a command card shows what blanks would hide and can allow the exact command for the session", async () => {
    const { backend, page, done } = await session();
    const command = "ls ~" + " ".repeat(700) + "; rm -rf d";
    backend.push("ruvo://approval", { id: "c1", tool: "run_powershell", action: command, reason: "deletes files or folders" });
    const card = page.locator("#approval-c1");
    await card.waitFor();
    assert.equal(await card.locator(".ap-action").textContent(), "ls ~ [700 blanks] ; rm -rf d");
    // A long command keeps its end in sight.
    backend.push("ruvo://approval", { id: "c2", tool: "run_powershell", action: "a".repeat(5000) + "; rm -rf d", reason: "deletes files or folders" });
    const long = await page.locator("#approval-c2 .ap-action").textContent();
    assert.ok(long.endsWith("; rm -rf d"), long.slice(-40));
    assert.ok(long.includes(" more characters …] "));
    // Only commands offer the session allowance; it answers with session: true.
    backend.push("ruvo://approval", { id: "h1", tool: "http_request", action: "POST /x", reason: "sends data to an external service" });
    await page.locator("#approval-h1").waitFor();
    assert.equal(await page.locator("#approval-h1 .ap-session").isVisible(), false);
    await card.locator(".ap-session").click();
    await until(() => backend.calls.some((c) => c.name === "ruvo_approve"), { what: "approve" });
    assert.deepEqual(JSON.parse(backend.calls.find((c) => c.name === "ruvo_approve").body), { id: "c1", approved: true, session: true });
    await card.locator(".ap-status", { hasText: "Allowed for this session" }).waitFor();
    await done();
  });

  test("a new run's first log event shows a live section with 'Current task'", async () => {
    const { backend, page, done } = await session();
    await page.click(".ruvo-pet");
    await page.click('[data-view="memory"]');
    backend.push("ruvo://log", { runId: "r1", seq: 1, kind: "memory", text: "Recalled 2 notes", tool: null, ok: null, durationMs: null, ts: Date.now() });
    await page.locator(".activity-dot").waitFor({ state: "visible" });
    await page.click('[data-view="activity"]');
    await page.locator(".lp-live .live-goal", { hasText: "Current task" }).waitFor();
    assert.equal(await page.locator(".activity-dot").isVisible(), false);
    backend.push("ruvo://log", { runId: "r1", seq: 2, kind: "tool_result", text: "boom", tool: "read_file", ok: false, durationMs: 1234, ts: Date.now() });
    const bad = page.locator(".lp-live .tl-step.res-bad");
    await bad.waitFor();
    assert.equal(await bad.locator(".tl-dur").textContent(), "1.2s");
    // the goal step of the next run replaces the live steps
    backend.push("ruvo://log", { runId: "r2", seq: 0, kind: "goal", text: "second task", tool: null, ok: null, durationMs: null, ts: Date.now() });
    await page.locator(".lp-live .live-goal", { hasText: "second task" }).waitFor();
    assert.equal(await page.locator(".lp-live .tl-step").count(), 1);
    await done();
  });

  test("failed run commands: the list shows empty, a failed delete fetches the list again", async () => {
    const { backend, page, done } = await session();
    const run = { id: "r9", goal: "", startedAt: Date.now() - 3 * 3600000, endedAt: null, model: null, outcome: "running", steps: 4 };
    backend.replies.set("ruvo_list_runs", { status: 200, body: JSON.stringify([run]) });
    backend.replies.set("ruvo_delete_run", { status: 500, body: "disk on fire" });
    backend.replies.set("ruvo_get_run", { status: 500, body: "runs lock poisoned" });
    await page.click(".ruvo-pet");
    await page.click('[data-view="activity"]');
    const row = page.locator('.run-row[data-id="r9"]');
    await row.waitFor();
    assert.equal(await row.locator(".run-goal").textContent(), "Untitled task");
    assert.equal(await row.locator(".run-meta").textContent(), "4 steps · running...");
    assert.equal(await row.locator(".run-dot").getAttribute("class"), "run-dot is-running");

    const listed = callsOf(backend, "ruvo_list_runs").length;
    await row.hover();
    await row.locator(".run-del").click();
    await until(() => callsOf(backend, "ruvo_list_runs").length > listed, { what: "refetch" });
    await row.waitFor();

    // a detail that cannot be fetched keeps the loading line until Back
    await row.click();
    await page.locator(".lp-loading", { hasText: "Loading run..." }).waitFor();
    await page.waitForTimeout(150);
    assert.equal(await page.locator(".lp-loading").textContent(), "Loading run...");

    backend.replies.set("ruvo_list_runs", { status: 500, body: "runs lock poisoned" });
    await page.click(".lp-back");
    await page.click('[data-view="chat"]');
    await page.click('[data-view="activity"]');
    await page.locator(".lp-empty-title", { hasText: "No activity yet" }).waitFor();
    await done();
  });

  test("a run that changed files offers its undo once, and says what the undo did", async () => {
    const { backend, page, done } = await session();
    const summary = { id: "r5", goal: "tidy", startedAt: Date.now() - 60000, endedAt: Date.now(), model: "m", outcome: "ok", steps: 3 };
    const detail = {
      ...summary,
      finalAnswer: "done",
      steps: [],
      fileChanges: [
        { path: "/home/u/thesis.txt", kind: "replaced" },
        { path: "/home/u/new.txt", kind: "created" },
      ],
      undoable: true,
    };
    backend.replies.set("ruvo_list_runs", { status: 200, body: JSON.stringify([summary]) });
    backend.replies.set("ruvo_get_run", { status: 200, body: JSON.stringify(detail) });
    backend.replies.set("ruvo_undo_run", {
      status: 200,
      body: JSON.stringify({ restored: ["/home/u/thesis.txt"], removed: [], kept: ["/home/u/new.txt"], failed: [] }),
    });
    await page.click(".ruvo-pet");
    await page.click('[data-view="activity"]');
    await page.locator('.run-row[data-id="r5"]').click();
    await page.locator(".rd-file").first().waitFor();
    assert.deepEqual(await page.locator(".rd-file").allTextContents(), ["replaced/home/u/thesis.txt", "new/home/u/new.txt"]);
    backend.replies.set("ruvo_get_run", { status: 200, body: JSON.stringify({ ...detail, undoable: false }) });
    await page.click(".rd-undo");
    await page
      .locator(".rd-undo-status", { hasText: "Restored 1 file, left 1 file changed since the run as they are." })
      .waitFor();
    assert.deepEqual(JSON.parse(callsOf(backend, "ruvo_undo_run")[0].body), { id: "r5" });
    assert.equal(await page.locator(".rd-undo").count(), 0, "the way back is offered once");
    await done();
  });

  test("the Telegram settings show the link code until a chat is linked", async () => {
    const { backend, page, done } = await session();
    backend.replies.set("ruvo_get_telegram", {
      status: 200,
      body: JSON.stringify({ enabled: true, hasToken: true, connected: false, pairingCode: "K7QM4XZP" }),
    });
    await page.click(".ruvo-pet");
    await page.click('[data-view="settings"]');
    const code = page.locator(".tg-code code");
    await code.waitFor();
    assert.equal(await code.textContent(), "K7QM4XZP");
    // Linked from the phone meanwhile: the view notices and the code goes.
    backend.replies.set("ruvo_get_telegram", { status: 200, body: JSON.stringify({ enabled: true, hasToken: true, connected: true }) });
    await page.locator(".tg-badge", { hasText: "Connected" }).waitFor({ timeout: 8000 });
    assert.equal(await page.locator(".tg-code").isHidden(), true);
    await done();
  });

  test("one event stream serves every listener and comes back after a drop", async () => {
    const { backend, page, done } = await session();
    await page.click(".ruvo-pet");
    // six listeners were registered at start, yet one stream is open
    await page.waitForTimeout(300);
    assert.equal(backend.connections, 1);
    // The history asked for after the reconnect answers late: a line arriving meanwhile stays.
    backend.replies.set("ruvo_get_history", { status: 200, body: "[]", delayMs: 800 });
    backend.drop();
    await until(() => backend.open === 1, { timeout: 5000, what: "reconnect" });
    assert.equal(backend.connections, 2);
    backend.push("ruvo://chat", { id: "after-drop", role: "assistant", content: "still here", done: true });
    await page.locator(".msg.role-assistant", { hasText: "still here" }).waitFor();
    // Still there once the late history has been drawn.
    await page.waitForTimeout(1200);
    assert.equal(await page.locator(".msg.role-assistant", { hasText: "still here" }).count(), 1);
    await done();
  });

  test("after a reconnect the page asks again: status, history and waiting approval cards", async () => {
    const { backend, page, done } = await session();
    await page.click(".ruvo-pet");
    backend.drop();
    // sent while no stream was open: a finished answer, a busy state and an approval
    backend.replies.set("ruvo_get_status", { status: 200, body: JSON.stringify({ paused: false, busy: true, model: "m" }) });
    backend.replies.set("ruvo_get_history", {
      status: 200,
      body: JSON.stringify([
        { role: "user", content: "what's up" },
        { role: "assistant", content: "sent during the gap" },
      ]),
    });
    backend.replies.set("ruvo_list_approvals", {
      status: 200,
      body: JSON.stringify([{ id: "ap-1", tool: "run_powershell", action: "rm -rf ~/x", reason: "deletes files" }]),
    });
    await until(() => backend.open === 1, { timeout: 5000, what: "reconnect" });
    await page.locator(".msg.role-assistant", { hasText: "sent during the gap" }).waitFor();
    await page.locator("#approval-ap-1 .ap-allow").waitFor();
    await page.locator(".status-dot.is-working").waitFor();
    // a second copy of the same card never appears
    backend.push("ruvo://approval", { id: "ap-1", tool: "run_powershell", action: "rm -rf ~/x", reason: "deletes files" });
    await page.waitForTimeout(200);
    assert.equal(await page.locator("#approval-ap-1").count(), 1);
    await done();
  });

  test("links in answers: web links open a new window, anything else is plain text", async () => {
    const { backend, page, done } = await session();
    await page.click(".ruvo-pet");
    backend.push("ruvo://chat", {
      id: "links",
      role: "assistant",
      content: "[docs](https://example.invalid/docs), [rel](other.html), [js](javascript:alert(1)), [file](file:///etc/passwd)",
      done: true,
    });
    const msg = page.locator(".msg.role-assistant", { hasText: "docs" });
    await msg.waitFor();
    const links = await msg.locator("a").evaluateAll((as) =>
      as.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]),
    );
    assert.deepEqual(links, [
      ["docs", "https://example.invalid/docs", "_blank", "noopener noreferrer"],
      ["rel", null, null, null],
      ["js", null, null, null],
      ["file", null, null, null],
    ]);
    await done();
  });

  test("the panel-only page: no cat of its own, the panel open, closing asks the window", async () => {
    const backend = await startFakeBackend();
    const { page } = await openPage(browser.context, `${backend.url}?layout=panel`);
    await page.waitForSelector(".ruvo-chat.open");
    assert.equal(await page.locator(".ruvo-pet").count(), 0);
    assert.equal(await page.locator(".ruvo-stage.panel-only").count(), 1);
    await until(() => callsOf(backend, "ruvo_list_approvals").length === 1, { what: "approvals asked" });
    await page.click('[data-el="closeBtn"]');
    await until(() => callsOf(backend, "ruvo_set_chat_open").some((c) => JSON.parse(c.body).open === false), {
      what: "close asked",
    });
    // the page stays as it is: the window puts it away
    assert.equal(await page.locator(".ruvo-chat.open").count(), 1);
    await page.close();
    await backend.close();
  });
});
