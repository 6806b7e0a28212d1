#pragma once

// Debian's Chromium showing a page served on loopback, for the accessibility tests and benches. The page's
// text, list and form change after clicks, typing and a script timer.

#include "e2e/AtSpiDesktop.h"
#include "support/ModelServer.h"

#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>

namespace AtSpiTest {

inline constexpr const char* chromiumPage = R"page(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Orders</title></head>
<body>
<h1>Orders</h1>
<p id="status">Nothing changed yet</p>
<ul id="items"><li>First item</li></ul>
<form onsubmit="return false">
  <label for="name">Name</label>
  <input id="name" placeholder="Your name" oninput="document.getElementById('echo').textContent = 'Hello ' + this.value">
  <p id="echo">Hello</p>
  <label><input type="checkbox" id="agree"> I agree</label>
  <button type="button" id="add" onclick="addItem()">Add item</button>
  <button type="button" id="later" onclick="changeLater()">Change later</button>
</form>
<script>
let count = 1;
function addItem() {
  const item = document.createElement('li');
  item.textContent = 'Item ' + (++count);
  document.getElementById('items').appendChild(item);
}
function changeLater() {
  setTimeout(() => {
    document.getElementById('status').textContent = 'Changed by a timer';
    document.getElementById('name').value = 'Set by the page';
    addItem();
  }, 300);
}
</script>
</body></html>
)page";

// Chromium's command line for `url`: web content on the accessibility bus, nothing fetched from the
// network, a fresh profile. Its sandbox cannot start as root.
inline QStringList chromiumArguments(const QString& url, const QString& profile) {
    QStringList arguments{QStringLiteral("--force-renderer-accessibility"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--user-data-dir=") + profile};
    if (::geteuid() == 0) arguments << QStringLiteral("--no-sandbox");
    arguments << url;
    return arguments;
}

// The page on a loopback server and Chromium showing it, stopped when the object goes.
class ChromiumPage {
public:
    explicit ChromiumPage(AtSpiAccessibility& ax) {
        server_.respond([](const ModelServer::Request& request) {
            ModelServer::Reply reply;
            if (request.target != "/") {
                reply.status = 404;
                return reply;
            }
            reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            reply.body = {std::string(chromiumPage)};
            return reply;
        });
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server_.port());
        // A first start with a fresh profile takes a while on a loaded machine.
        app_ = std::make_unique<App>(ax, QStringLiteral("chromium"), chromiumArguments(url, profile_.path()), 30.0);
        // The window comes before the page: ready once the page's button is in the tree.
        loaded_ = app_->ready() && eventually([&] {
            for (const Found& found : walk(ax, app_->window(), 650))
                if (found.role == QLatin1String("AXButton") && found.title == QLatin1String("Add item")) return true;
            return false;
        }, 30.0);
    }

    bool ready() const { return loaded_; }
    App& app() { return *app_; }

private:
    ModelServer server_;
    QTemporaryDir profile_;
    std::unique_ptr<App> app_;
    bool loaded_ = false;
};

}  // namespace AtSpiTest
