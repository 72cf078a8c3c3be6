// Page assembly: the stage, the cat and the chat panel, wired to the back end's events.
import "./style.css";
import * as api from "./api.js";
import { PetView } from "./pet_view.js";
import { ChatPanel } from "./chat_panel.js";

// "?layout=panel": the desktop window draws the cat itself and shows this page only for the
// chat panel, which then fills the page.
function panelOnly() {
  return new URLSearchParams(window.location.search).get("layout") === "panel";
}

function assemble() {
  const app = document.getElementById("app");
  if (!app) throw new Error("#app not found");
  const stage = document.createElement("div");
  stage.className = "ruvo-stage";
  app.append(stage);

  const onlyPanel = panelOnly();
  const pet = onlyPanel ? null : new PetView(stage);
  const chat = new ChatPanel(stage, { onOpenChange: (open) => pet?.setChatOpen(open), panelOnly: onlyPanel });
  if (pet) {
    // the panel stands above the cat
    stage.append(pet.root);
    pet.setClickHandler(() => chat.toggle());
    api.onTick((t) => pet.applyTick(t));
    api.onAction((p) => pet.setActionText(p?.text ?? ""));
  } else {
    stage.classList.add("panel-only");
  }

  const applyStatus = (s) => {
    if (!s) return;
    chat.setBusy(s.busy);
    chat.setPausedUI(s.paused);
    chat.setModel(s.model);
    chat.setHideShortcut(s.hideShortcut);
  };

  api.onChat((p) => chat.handleChat(p));
  api.onLog((p) => chat.handleLog(p));
  api.onApproval((p) => {
    if (!p?.expired && !chat.isOpen()) chat.setOpen(true);
    chat.handleApproval(p);
  });
  api.onState(applyStatus);
  // Back after a drop: what was sent meanwhile is fetched again.
  api.onReconnect(() => {
    api.getStatus().then(applyStatus, () => {});
    chat.reconnected();
  });

  api.getStatus().then(applyStatus, () => {});
  api.startPreview();

  // handles for poking at the page from the developer console
  window.ruvo = { pet, chat, api };
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", assemble);
else assemble();
