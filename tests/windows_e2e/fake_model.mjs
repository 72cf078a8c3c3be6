// A chat-completions stand-in on Linux loopback for the Windows program's end-to-end tests.
// The completion check and the reflection that follow a turn get their fixed answers ("DONE",
// no lessons); every other request gets the assistant message `answer(messages)` returns.
import { createServer } from "node:http";

export const text = (content) => (typeof content === "string" ? content : JSON.stringify(content ?? ""));

export async function startFakeModel(answer) {
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const { messages } = JSON.parse(body);
      const first = text(messages[0]?.content);
      let message;
      if (first.startsWith("You are a STRICT completion checker")) {
        message = { role: "assistant", content: "DONE" };
      } else if (first.startsWith("You are RUVO's self-reflection")) {
        message = { role: "assistant", content: "[]" };
      } else {
        message = answer(messages);
      }
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ choices: [{ index: 0, message }], model: "fake-model" }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}/v1`,
    close: () => new Promise((r) => server.close(r)),
  };
}
