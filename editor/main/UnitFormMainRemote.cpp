// The main window's remote control: the HTTP server switched by the "HTTP
// server" page, the request handler's project file name, and the drain of
// the remote command queue on the main thread (a queued call per post, and
// the 1000 ms timer TimerHTTPObjectQueue for anything a post missed).
#include <QCheckBox>
#include <QMetaObject>
#include <cstdio>
#include <mutex>

#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/core/EditorGlobals.h"
#include "editor/core/HTTPRequestHandler.h"
#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"
#include "editor/main/UnitFormMain.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "runtime/UnitGLCore.h"

namespace gd {

void TFormMain::CreateRemoteControl() {
  // Producers post from their own threads; the call runs on this window's
  // thread. Posted calls die with the window, and the server stops first.
  httpQueue_ = std::make_unique<TRemoteCommandQueue>(
      [this] { QMetaObject::invokeMethod(this, [this] { ProcessHTTPObjectQueue(); }, Qt::QueuedConnection); });
  httpHandler_ = std::make_unique<THTTPRequestHandler>(*httpQueue_);
  // The browser layers' pages send their commands the same way (main thread).
  if (preview_ != nullptr) preview_->PageCommands = [this](std::string_view json) { ProcessJSONCommands(json); };
  TimerHTTPObjectQueue.setInterval(1000);
  connect(&TimerHTTPObjectQueue, &QTimer::timeout, this, [this] { ProcessHTTPObjectQueue(); });
  TimerHTTPObjectQueue.start();
}

void TFormMain::DestroyRemoteControl() {
  StopHTTPServer();
  TimerHTTPObjectQueue.stop();
  httpHandler_.reset();
  httpQueue_.reset();  // frees what is still queued, unexecuted
}

int TFormMain::ProcessJSONCommands(std::string_view json) {
  return httpQueue_ ? gd::ProcessJSONCommands(json, *httpQueue_) : 500;
}

bool TFormMain::StartHTTPServer(std::string& message) {
  if (httpServer_) return true;
  std::string host;
  std::int32_t port;
  {
    std::lock_guard lock(ProjectLock);
    host = Project.HTTPServerHost;
    port = Project.HTTPServerPort;
  }
  auto server = std::make_unique<TTCPHTTPServerThread>(host, port);
  THTTPRequestHandler* handler = httpHandler_.get();
  server->OnRequest = [handler](TTCPHTTPClientThread& sender, const std::string& uri, const std::string& data,
                                bool isPost) { return handler->HandleHTTPRequest(sender, uri, data, isPost); };
  try {
    server->Start();
  } catch (const EHTTPServerError& e) {
    message = e.what();
    std::fprintf(stderr, "glimmerdock: HTTP server: %s\n", e.what());
    return false;
  }
  message = "Listening on " + (server->BoundHost().find(':') != std::string::npos ? "[" + server->BoundHost() + "]"
                                                                                   : server->BoundHost()) +
            ":" + std::to_string(server->BoundPort());
  if (const std::string warning = HTTPServerExposureWarning(*server); !warning.empty()) {
    std::fprintf(stderr, "glimmerdock: warning: %s\n", warning.c_str());
    message += "\nWarning: " + warning;
  }
  httpServer_ = std::move(server);
  return true;
}

void TFormMain::StopHTTPServer() {
  if (httpServer_) httpServer_->Stop();
  httpServer_.reset();
}

std::int32_t TFormMain::HTTPServerPort() const { return httpServer_ ? httpServer_->BoundPort() : -1; }

void TFormMain::ProcessHTTPObjectQueue() {
  if (!httpQueue_) return;
  while (THTTPObjectQueueItemPtr item = httpQueue_->Take()) {
    try {
      CarryOutRemoteCommand(*item);
    } catch (const std::exception& e) {
      // The item is freed; what is still queued waits for the next post or
      // timer tick.
      std::fprintf(stderr, "glimmerdock: remote command: %s\n", e.what());
      return;
    }
  }
}

void TFormMain::CarryOutRemoteCommand(const THTTPObjectQueueItem& item) {
  if (auto* show = dynamic_cast<const THTTPObjectQueueItemShowLayer*>(&item)) {
    if (preview_ != nullptr) preview_->ShowLayer(show->Layer, show->URL, show->WaitForLoadEnd);
  } else if (auto* go = dynamic_cast<const THTTPObjectQueueItemLayerGoToURL*>(&item)) {
    if (preview_ != nullptr) preview_->LayerGoToURL(go->Layer, go->URL);
  } else if (dynamic_cast<const THTTPObjectQueueItemPlay*>(&item)) {
    Play1Click();
  } else if (dynamic_cast<const THTTPObjectQueueItemPlayAt*>(&item)) {
    Playat1Click();
  } else if (dynamic_cast<const THTTPObjectQueueItemPlayPause*>(&item)) {
    PlayPause1Click();
  } else if (dynamic_cast<const THTTPObjectQueueItemStop*>(&item)) {
    Stop1Click();
  } else if (auto* seek = dynamic_cast<const THTTPObjectQueueItemSeek*>(&item)) {
    std::int32_t tpr, rpb, bpb, rpp;
    {
      std::lock_guard lock(ProjectLock);
      tpr = Project.TicksPerRow;
      rpb = Project.RowsPerBeat;
      bpb = Project.BeatsPerBar;
      rpp = Project.RowsPerPattern;
    }
    const double ticks = SeekTimeToTicks(seek->Unit, seek->Time, tpr, rpb, bpb, rpp, SamplesPerTick);
    if (TTrackTimeLine* timeline = Timeline(); timeline != nullptr && tpr != 0) {
      timeline->SetPosition(ticks / tpr);
      if (CheckBoxTimeLineVisible != nullptr && CheckBoxTimeLineVisible->isChecked()) InvalidateTimeline();
    }
    if (Playing == 0 && preview_ != nullptr) preview_->RenderFrame(ticks, true);
  } else if (auto* fall = dynamic_cast<const THTTPObjectQueueItemSetFallDownObject*>(&item)) {
    if (GLCore != nullptr) GLCore->ObjectIndex = fall->ObjectIndex;
  }
  // An upload is only freed: the FBO is not changed by it.
}

}  // namespace gd
