// Page assembly: the stage, the cat and the chat panel, wired to the back end's events.
import "./style.css";
import * as api from "./api.js";
import { PetView } from "./pet_view.js";
import { ChatPanel } from "./chat_panel.js";

function assemble() {
  const app = document.getElementById("app");
  if (!app) throw new Error("#app not found");
  const stage = document.createElement("div");
  stage.className = "ruvo-stage";
  app.append(stage);

  const pet = new PetView(stage);
  const chat = new ChatPanel(stage, { onOpenChange: (open) => pet.setChatOpen(open) });
  // the panel stands above the cat
  stage.append(pet.root);
  pet.setClickHandler(() => chat.toggle());

  const applyStatus = (s) => {
    if (!s) return;
    chat.setBusy(s.busy);
    chat.setPausedUI(s.paused);
    chat.setModel(s.model);
  };

  api.onTick((t) => pet.applyTick(t));
  api.onChat((p) => chat.handleChat(p));
  api.onLog((p) => chat.handleLog(p));
  api.onApproval((p) => {
    if (!p?.expired && !chat.isOpen()) chat.setOpen(true);
    chat.handleApproval(p);
  });
  api.onAction((p) => pet.setActionText(p?.text ?? ""));
  api.onState(applyStatus);

  api.getStatus().then(applyStatus, () => {});
  api.startPreview();

  // handles for poking at the page from the developer console
  window.ruvo = { pet, chat, api };
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", assemble);
else assemble();
