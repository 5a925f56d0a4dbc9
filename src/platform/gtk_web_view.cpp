// Child pages with WebKitGTK: each page has its own ephemeral web context, so
// cookies, storage and caches live in memory and die with the page. Every
// navigation, the first load and server redirects included, goes through
// decide-policy to the owner's handler; new windows and downloads go to
// theirs, and a refused one never starts.

#include "platform/gtk_web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "platform/glib_owner.hpp"
#include "platform/gtk_owner.hpp"

namespace platform {

namespace {

class GtkWebView final : public WebView {
 public:
  GtkWebView(GtkWidget* overlay, float points, Bounds bounds, WebViewHandlers handlers,
             const std::optional<PageNetwork>& network)
      : overlay_(overlay),
        points_(points),
        bounds_(bounds),
        handlers_(std::move(handlers)),
        network_(network) {}
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;
  ~GtkWebView() override { close(); }

  bool open(const std::string& first_url);
  void set_bounds(Bounds bounds) override;
  void focus() override {
    if (view_) gtk_widget_grab_focus(view_.get());
  }

 private:
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_position(GtkOverlay*, GtkWidget* child, GdkRectangle* place, gpointer self);
  void use_network(const PageNetwork& network);
  void close();

  GtkWidget* overlay_;
  float points_;   // logical pixels per point
  Bounds bounds_;  // in points
  WebViewHandlers handlers_;
  const std::optional<PageNetwork>& network_;  // the host's, which outlives its pages
  ObjectOwner<WebKitWebContext> context_;
  WidgetOwner view_;
};

bool GtkWebView::open(const std::string& first_url) {
  context_.reset(webkit_web_context_new_ephemeral());
  if (!context_) return false;
  if (network_) use_network(*network_);
  view_ = own_widget(webkit_web_view_new_with_context(context_.get()));
  if (!view_) return false;
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download), this);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_position), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), view_.get());
  gtk_widget_show(view_.get());
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_.get()), first_url.c_str());
  return true;
}

void GtkWebView::use_network(const PageNetwork& network) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_.get());
  g_autoptr(WebKitNetworkProxySettings) proxy =
      webkit_network_proxy_settings_new(network.proxy_url.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxy);
  g_autoptr(GTlsCertificate) certificate =
      g_tls_certificate_new_from_pem(network.certificate_pem.c_str(), -1, nullptr);
  if (certificate == nullptr) return;  // the pages then fail on the unknown certificate
  for (const std::string& host : network.certificate_hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate, host.c_str());
  }
}

void GtkWebView::set_bounds(Bounds bounds) {
  if (bounds == bounds_ || !view_) return;
  bounds_ = bounds;
  gtk_widget_queue_resize(view_.get());
}

gboolean GtkWebView::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer self) {
  auto* page = static_cast<GtkWebView*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (!page->handlers_.new_window || !page->handlers_.new_window()) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const bool allowed = uri != nullptr && page->handlers_.navigation &&
                       page->handlers_.navigation(uri) == NavigationDecision::allow;
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkWebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) {
  auto* page = static_cast<GtkWebView*>(self);
  if (page->handlers_.new_window) page->handlers_.new_window();
  return nullptr;  // no window is opened whatever the handler says: there is no place for it
}

void GtkWebView::on_download(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* page = static_cast<GtkWebView*>(self);
  if (!page->handlers_.download || !page->handlers_.download()) webkit_download_cancel(download);
}

gboolean GtkWebView::on_position(GtkOverlay*, GtkWidget* child, GdkRectangle* place,
                                 gpointer self) {
  auto* page = static_cast<GtkWebView*>(self);
  if (child != page->view_.get()) return FALSE;
  const auto pixels = [&](int points) {
    return static_cast<int>(std::lround(static_cast<float>(points) * page->points_));
  };
  place->x = pixels(page->bounds_.x);
  place->y = pixels(page->bounds_.y);
  place->width = pixels(page->bounds_.width);
  place->height = pixels(page->bounds_.height);
  return TRUE;
}

// No handler may reach the page once it is going: the overlay stays, and the
// view and its context can outlive the page (WebKit holds references while a
// load winds down), so each one's handlers go before its owner lets it go.
// The view leaves the overlay before its context is dropped.
void GtkWebView::close() {
  g_signal_handlers_disconnect_by_data(overlay_, this);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view_.get()));
    view_.reset();
  }
  if (context_) {
    g_signal_handlers_disconnect_by_data(context_.get(), this);
    context_.reset();
  }
}

class GtkWebViewHost final : public WebViewHost {
 public:
  GtkWebViewHost(GtkWidget* overlay, float points, std::optional<PageNetwork> network)
      : overlay_(overlay), points_(points), network_(std::move(network)) {}

  std::unique_ptr<WebView> create(Bounds bounds, const std::string& first_url,
                                  WebViewHandlers handlers) override {
    if (overlay_ == nullptr || !GTK_IS_OVERLAY(overlay_)) return nullptr;
    auto page = std::make_unique<GtkWebView>(overlay_, points_, bounds, std::move(handlers),
                                             network_);
    if (!page->open(first_url)) return nullptr;
    return page;
  }

 private:
  GtkWidget* overlay_;
  float points_;
  std::optional<PageNetwork> network_;
};

}  // namespace

std::unique_ptr<WebViewHost> gtk_web_view_host(GtkWidget* overlay, float points,
                                               std::optional<PageNetwork> network) {
  return std::make_unique<GtkWebViewHost>(overlay, points, std::move(network));
}

}  // namespace platform
