// pdf_html_renderer: lays out one HTML file with Chromium's engine (Qt WebEngine) and prints it to
// PDF on A4 pages. A process of its own because QWebEnginePage must live on the thread that runs
// the Qt event loop, which a library called from any thread (or from the window's worker) cannot
// promise. Usage:
//   pdf_html_renderer SOURCE.html FOLDER OUTPUT.pdf FONT_FILE FAMILY SECONDS JAVASCRIPT
// SOURCE is read as UTF-8 from its file (never passed as a data: URL, which Chromium caps at 2 MB).
// The page may read local files only inside FOLDER (the folder of the user's file) and SOURCE
// itself; every other request (other files, network, XHR/fetch, WebSocket, ping) is refused and
// counted as a failed resource. FONT_FILE (may be empty) is registered first; FAMILY (may be empty:
// a Simplified Chinese system face is taken) becomes the default face. SECONDS bounds the whole
// run; JAVASCRIPT is 1 to run the page's scripts, 0 (the default of the library) not to.
// The last line printed is "errors: N", N the resources that failed to load. Exit 3: time limit.
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMarginsF>
#include <QMutex>
#include <QPageLayout>
#include <QPageSize>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Resources that failed to load or were refused, each counted once. Requests arrive on
// Chromium's IO thread, hence the lock.
class Failures {
 public:
  void add(const QString& what) {
    QMutexLocker lock(&mutex_);
    failed_.insert(what);
  }
  qsizetype count() {
    QMutexLocker lock(&mutex_);
    return failed_.size();
  }

 private:
  QMutex mutex_;
  QSet<QString> failed_;
};

// The page's only way out: local files inside the input's folder (and the source file itself),
// and data: URLs, which carry their bytes with them. Everything else is blocked here, before
// Chromium opens a file or a socket.
class Gate : public QWebEngineUrlRequestInterceptor {
 public:
  Gate(Failures& failures, const QString& folder, const QString& source)
      : failures_(failures), folder_(QFileInfo(folder).canonicalFilePath()),
        source_(QFileInfo(source).canonicalFilePath()) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    if (allowed(info, url)) return;
    info.block(true);
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeFavicon) failures_.add(url.toString());
  }

 private:
  bool allowed(const QWebEngineUrlRequestInfo& info, const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data")) return true;
    if (scheme != QLatin1String("file") || !url.host().isEmpty()) return false;
    switch (info.resourceType()) {
      case QWebEngineUrlRequestInfo::ResourceTypeXhr:
      case QWebEngineUrlRequestInfo::ResourceTypePing:
      case QWebEngineUrlRequestInfo::ResourceTypeWebSocket:
      case QWebEngineUrlRequestInfo::ResourceTypeWorker:
      case QWebEngineUrlRequestInfo::ResourceTypeSharedWorker:
      case QWebEngineUrlRequestInfo::ResourceTypeServiceWorker:
      case QWebEngineUrlRequestInfo::ResourceTypeCspReport:
      case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
      case QWebEngineUrlRequestInfo::ResourceTypeObject:
        return false;
      default:
        break;
    }
    // Symbolic links and ".." are resolved first: what counts is where the bytes come from.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (path.isEmpty()) return false;  // missing
    if (path == source_) return true;
    if (folder_.isEmpty()) return false;
    return path == folder_ || path.startsWith(folder_ == QLatin1String("/") ? folder_ : folder_ + QLatin1Char('/'));
  }

  Failures& failures_;
  const QString folder_;
  const QString source_;
};

// Chromium's PDF writer embeds TrueType faces as real font subsets but draws CFF-based OpenType
// faces (the Noto CJK collections, for one) as Type 3 glyph procedures: several times the size,
// and text some readers cannot search. When a TrueType face covers Simplified Chinese, the
// renderer's processes see only TrueType-like faces (a private fontconfig file, inherited by
// Chromium's child processes) and that face is the default. Returns its family, or empty.
QString prefer_truetype_chinese(const QString& work_dir) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  FcPattern* pattern = FcPatternCreate();
  // Common Simplified Chinese characters rather than fontconfig's whole zh-cn orthography, which
  // good faces miss by a few rare characters.
  FcCharSet* chars = FcCharSetCreate();
  for (const char32_t c : std::u32string_view(U"的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要"
                                               U"下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事"
                                               U"这们说时国会经发动后页总则测试")) {
    FcCharSetAddChar(chars, c);
  }
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, nullptr);
  FcFontSet* found = FcFontList(config, pattern, objects);
  QString family;
  int best_weight = -1;
  for (int i = 0; found && i < found->nfont; ++i) {
    FcChar8* name = nullptr;
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(found->fonts[i], FC_WEIGHT, 0, &weight);
    if (FcPatternGetString(found->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch) continue;
    // A regular weight rather than a bold or light one.
    const int closeness = -std::abs(weight - FC_WEIGHT_REGULAR);
    if (family.isEmpty() || closeness > best_weight) {
      family = QString::fromUtf8(reinterpret_cast<const char*>(name));
      best_weight = closeness;
    }
  }
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(objects);
  FcCharSetDestroy(chars);
  FcPatternDestroy(pattern);
  FcChar8* system_file = FcConfigFilename(nullptr);
  const QString system_conf =
      system_file ? QString::fromUtf8(reinterpret_cast<const char*>(system_file)) : QStringLiteral("/etc/fonts/fonts.conf");
  if (system_file) FcStrFree(system_file);
  FcConfigDestroy(config);
  if (family.isEmpty()) return {};

  QString conf = QStringLiteral(
                     "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                     "<fontconfig>\n  <include ignore_missing=\"yes\">%1</include>\n  <selectfont><rejectfont>\n")
                     .arg(system_conf.toHtmlEscaped());
  for (const char* format : {"CFF", "Type 1", "CID Type 1"}) {
    conf += QStringLiteral("    <pattern><patelt name=\"fontformat\"><string>%1</string></patelt></pattern>\n")
                .arg(QLatin1String(format));
  }
  conf += QStringLiteral("  </rejectfont></selectfont>\n</fontconfig>\n");
  const QString path = QDir(work_dir).filePath(QStringLiteral("fonts.conf"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) < 0) return {};
  file.close();
  qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
  return family;
}

QString chinese_family() {
  const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  for (const QString& f : families) {
    if (f.contains(QLatin1String("CJK SC")) || f.contains(QLatin1String("Sans SC"))) return f;
  }
  return families.isEmpty() ? QString() : families.first();
}

[[noreturn]] void give_up(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No clean shutdown: a page stuck in a script would hold Chromium's teardown too. The caller
  // kills what is left of the process group.
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: pdf_html_renderer SOURCE.html FOLDER OUTPUT.pdf FONT_FILE FAMILY SECONDS JAVASCRIPT\n");
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const QString output = QString::fromLocal8Bit(argv[3]);
  const QString font_file = QString::fromLocal8Bit(argv[4]);
  QString family = QString::fromUtf8(argv[5]);
  const int seconds = std::max(1, std::atoi(argv[6]));
  const bool javascript = std::strcmp(argv[7], "1") == 0;

  if (family.isEmpty()) family = prefer_truetype_chinese(QFileInfo(source).absolutePath());

  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Belt and braces behind the request gate: no proxy, no name resolution, no WebRTC over UDP,
  // so nothing the gate does not see can reach the network either.
  QByteArray flags =
      "--disable-gpu --disable-background-networking --disable-component-update --no-first-run"
      " --proxy-server=http://0.0.0.0:9 --proxy-bypass-list=<-loopback>"
      " --host-resolver-rules=\"MAP * ~NOTFOUND\""
      " --force-webrtc-ip-handling-policy --webrtc-ip-handling-policy=disable_non_proxied_udp";
  if (geteuid() == 0) {
    // Chromium refuses to run as root inside its sandbox.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    flags += " --no-sandbox";
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  // Qt's and Chromium's start-up chatter would bury the one line that matters.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QGuiApplication app(argc, argv);

  if (!font_file.isEmpty() && QFontDatabase::addApplicationFont(font_file) < 0) {
    std::printf("cannot register the font %s\n", argv[4]);
  }
  if (family.isEmpty()) family = chinese_family();

  if (!QFileInfo(source).isReadable()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  QWebEngineProfile profile;  // off the record: nothing is stored between runs
  Failures failures;
  Gate gate(failures, folder, source);
  profile.setUrlRequestInterceptor(&gate);
  QWebEnginePage page(&profile);
  auto* settings = page.settings();
  if (!family.isEmpty()) {
    for (auto which : {QWebEngineSettings::StandardFont, QWebEngineSettings::SansSerifFont,
                       QWebEngineSettings::SerifFont}) {
      settings->setFontFamily(which, family);
    }
  }
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, javascript);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  // Remote requests must reach the gate (which refuses them) to be counted as failed; Chromium
  // would otherwise drop them silently before it.
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  // Subresources of a file:// page are file:// requests too; the gate decides which may load.
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);

  int exit_code = 0;
  bool load_failed = false;
  bool printing = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) {
    if (printing) return;  // a later navigation (a refresh) does not print twice
    printing = true;
    if (!ok) load_failed = true;
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                       QPageLayout::Millimeter);
    page.printToPdf(output, layout);
  });
  QObject::connect(&page, &QWebEnginePage::pdfPrintingFinished, [&](const QString&, bool ok) {
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      exit_code = 1;
    }
    std::printf("errors: %lld\n", static_cast<long long>(failures.count() + (load_failed ? 1 : 0)));
    std::fflush(stdout);
    app.exit(exit_code);
  });
  QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] {
    std::fprintf(stderr, "the page did not finish loading within %d s\n", seconds);
    give_up(3);
  });

  page.load(QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath()));
  return app.exec();
}
