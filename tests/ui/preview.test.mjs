// The built page opened without the back end: the in-page preview answers every view.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chromiumMissing, launchBrowser, openPage, startServer } from "./support.mjs";

const REPLY = (text) => `You said "${text}". I'm RUVO! I can watch your cursor and help you with tasks.`;

describe("preview back end", { skip: chromiumMissing }, () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open() {
    const p = await openPage(browser.context, server.url);
    await p.page.waitForSelector(".ruvo-pet");
    return p;
  }

  test("clicking the cat opens the panel with the sample history rendered", async () => {
    const { page, problems } = await open();
    const chat = page.locator(".ruvo-chat");
    assert.equal(await chat.getAttribute("aria-hidden"), "true");
    assert.equal(await chat.isVisible(), false);
    await page.click(".ruvo-pet");
    await chat.waitFor({ state: "visible" });
    assert.equal(await chat.getAttribute("aria-hidden"), "false");
    // the sample reply is Markdown: bold, a list and inline code
    const md = page.locator(".msg.role-assistant .is-markdown").first();
    assert.equal(await md.locator("strong").count(), 1);
    assert.equal(await md.locator("li").count(), 2);
    assert.equal(await md.locator("code").count(), 1);
    assert.equal(await page.locator(".welcome").isVisible(), false);
    assert.equal(await page.locator('[data-el="statusText"]').textContent(), "Ready");
    assert.equal(await page.locator('[data-el="modelText"]').textContent(), "· mock-model");
    // the close button closes, the cat toggles
    await page.click('[data-el="closeBtn"]');
    await chat.waitFor({ state: "hidden" });
    await page.keyboard.press("Tab");
    await page.focus(".ruvo-pet");
    await page.keyboard.press("Enter");
    await chat.waitFor({ state: "visible" });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("sending a message streams the fake reply word by word, then leaves busy", async () => {
    const { page, problems } = await open();
    await page.click(".ruvo-pet");
    // Every text the newest reply bubble shows, recorded in the page as it changes: sampling
    // from here would miss the partial texts when the machine is busy.
    await page.evaluate(() => {
      window.__replyTexts = new Set();
      new MutationObserver(() => {
        const replies = document.querySelectorAll(".msg.role-assistant");
        if (replies.length) window.__replyTexts.add(replies[replies.length - 1].textContent.trim());
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const box = page.locator("textarea");
    await box.fill("hello there");
    await box.press("Enter");
    assert.equal(await box.inputValue(), "");
    await page.locator(".msg.role-user", { hasText: "hello there" }).waitFor();
    await page.locator('[data-el="statusText"]', { hasText: "Working…" }).waitFor();
    assert.equal(await page.locator(".typing").isVisible(), true);
    assert.equal(await page.locator(".send-btn").getAttribute("aria-label"), "Cancel");
    assert.equal(await page.locator(".ruvo-action-line").textContent(), "thinking...");

    // the growing bubble, until the stream has ended
    await page.locator(".msg.role-assistant", { hasText: REPLY("hello there") }).waitFor();
    const seen = new Set(await page.evaluate(() => [...window.__replyTexts]));
    assert.ok(seen.has(REPLY("hello there")), [...seen].join(" | "));
    assert.ok([...seen].some((t) => t.startsWith("You said") && t.length < REPLY("hello there").length), "no partial text seen");
    await page.locator('[data-el="statusText"]', { hasText: "Ready" }).waitFor();
    assert.equal(await page.locator(".typing").isVisible(), false);
    assert.equal(await page.locator(".send-btn").getAttribute("aria-label"), "Send");
    assert.equal(await page.locator(".ruvo-pet").evaluate((e) => e.classList.contains("has-action")), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("a blank message is not sent and the box keeps its content", async () => {
    const { page } = await open();
    await page.click(".ruvo-pet");
    const before = await page.locator(".msg").count();
    await page.locator("textarea").fill("   ");
    await page.locator("textarea").press("Enter");
    await page.waitForTimeout(150);
    assert.equal(await page.locator(".msg").count(), before);
    assert.equal(await page.locator("textarea").inputValue(), "   ");
    await page.close();
  });

  test("a risky request brings an approval card that resolves on answer; 'cleaner' does not", async () => {
    const { page, problems } = await open();
    await page.click(".ruvo-pet");
    await page.locator("textarea").fill("the cleaner is here");
    await page.locator("textarea").press("Enter");
    await page.locator('[data-el="statusText"]', { hasText: "Ready" }).waitFor({ timeout: 5000 });
    assert.equal(await page.locator(".approval-card").count(), 0);

    await page.locator("textarea").fill("delete old folder");
    await page.locator("textarea").press("Enter");
    const card = page.locator(".approval-card");
    await card.waitFor({ timeout: 3000 });
    assert.equal(await card.locator(".ap-head").textContent(), "RUVO wants to do something risky");
    assert.equal(await card.locator(".ap-reason").textContent(), "This deletes files or folders.");
    assert.match(await card.locator(".ap-action").textContent(), /Remove-Item -Recurse/);
    assert.match(await card.getAttribute("id"), /^approval-appr-\d+$/);

    await card.locator(".ap-allow").click();
    assert.equal(await card.locator(".ap-status").textContent(), "Allowed ✓");
    assert.deepEqual(await card.evaluate((c) => [...c.classList].sort()), ["approval-card", "is-resolved", "was-allowed"]);
    assert.equal(await card.locator(".ap-allow").isDisabled(), true);
    assert.equal(await card.locator(".ap-deny").isDisabled(), true);

    // a new chat removes the messages but keeps the card (once the fake reply has finished
    // streaming; a piece arriving later would start a new message)
    await page.locator('[data-el="statusText"]', { hasText: "Ready" }).waitFor({ timeout: 10000 });
    await page.click('[data-el="newChat"]');
    await page.locator(".welcome").waitFor({ state: "visible" });
    assert.equal(await page.locator(".msg.role-user, .msg.role-assistant").count(), 0);
    assert.equal(await page.locator(".approval-card").count(), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the activity view shows the live steps, recent runs and a run's detail", async () => {
    const { page, problems } = await open();
    await page.click(".ruvo-pet");
    await page.locator("textarea").fill("summarise my day");
    await page.locator("textarea").press("Enter");
    await page.locator('[data-el="statusText"]', { hasText: "Ready" }).waitFor({ timeout: 5000 });
    // a log event arrived while the chat view showed: the activity dot is lit
    assert.equal(await page.locator(".activity-dot").isVisible(), true);

    await page.click('[data-view="activity"]');
    assert.equal(await page.locator('[data-el="title"]').textContent(), "Activity");
    assert.equal(await page.locator(".activity-dot").isVisible(), false);
    const live = page.locator(".lp-live");
    await live.locator(".tl-step.k-memory").waitFor({ timeout: 3000 });
    assert.equal(await live.locator(".live-goal").textContent(), "summarise my day");
    const kinds = await live.locator(".tl-step").evaluateAll((els) => els.map((e) => e.className.replace("tl-step ", "")));
    assert.deepEqual(kinds.slice(0, 4), ["k-goal", "k-plan", "k-tool-call", "k-tool-result res-ok"]);
    const result = live.locator(".k-tool-result");
    assert.equal(await result.locator(".tl-tool").textContent(), "notes");
    assert.equal(await result.locator(".tl-dur").textContent(), "640ms");

    const rows = page.locator(".run-row");
    await rows.nth(1).waitFor();
    assert.equal(await rows.nth(0).locator(".run-goal").textContent(), "summarise my day");
    assert.equal(await rows.nth(1).locator(".run-goal").textContent(), "Summarise my unread newsletters");
    assert.equal(await rows.nth(1).locator(".run-meta").textContent(), "7 steps · 42m ago");

    await rows.nth(1).click();
    await page.locator(".rd-pill").waitFor();
    assert.equal(await page.locator(".rd-pill").textContent(), "done");
    assert.equal(await page.locator(".rd-pill").getAttribute("class"), "rd-pill s-done");
    assert.equal(await page.locator(".lp-body .tl-step").count(), 7);
    await page.click(".lp-back");
    await rows.nth(1).waitFor();

    // deleting the live run drops its live section too
    await rows.nth(0).hover();
    await rows.nth(0).locator(".run-del").click();
    assert.equal(await page.locator(".lp-live").count(), 0);
    assert.equal(await page.locator(".run-row").count(), 1);
    await page.click(".lp-clear");
    await page.locator(".lp-empty-title", { hasText: "No activity yet" }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("memories are grouped by kind in the fixed group order", async () => {
    const { page, problems } = await open();
    await page.click(".ruvo-pet");
    await page.click('[data-view="memory"]');
    await page.locator(".mem-group").first().waitFor();
    const groups = await page.locator(".mem-group").evaluateAll((els) => els.map((e) => e.dataset.kind));
    assert.deepEqual(groups, ["fact", "preference"]);
    assert.equal(await page.locator('.mem-group[data-kind="fact"] .mem-count').textContent(), "1");
    assert.equal(await page.locator('.mem-group[data-kind="fact"] .mem-uses').count(), 0);
    assert.equal(await page.locator('.mem-group[data-kind="preference"] .mem-uses').textContent(), "4x");
    assert.equal(await page.locator('.mem-group[data-kind="preference"] .mem-tag').count(), 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("telegram settings: an empty token with the box ticked stays off", async () => {
    const { page } = await open();
    await page.click(".ruvo-pet");
    await page.click('[data-view="settings"]');
    assert.equal(await page.locator(".tg-badge").textContent(), "Off");
    await page.check('[data-el="tgEnabled"]');
    await page.click('[data-el="tgSave"]');
    await page.locator(".set-status", { hasText: "Saved · disabled" }).waitFor();
    assert.equal(await page.locator('[data-el="tgEnabled"]').isChecked(), false);

    await page.fill('[data-el="tgToken"]', "123:abc");
    await page.check('[data-el="tgEnabled"]');
    await page.click('[data-el="tgSave"]');
    await page.locator(".set-status", { hasText: "Saved · connected ✓" }).waitFor();
    await page.locator(".tg-badge.is-on", { hasText: "Connected" }).waitFor();
    assert.equal(await page.locator('[data-el="tgToken"]').inputValue(), "");
    assert.equal(await page.locator('[data-el="tgToken"]').getAttribute("placeholder"), "•••••••••• (saved — leave blank to keep)");
    await page.close();
  });
});
