// pdf_html_renderer: lays out HTML files with Chromium's engine (Qt WebEngine) and prints each to
// PDF on A4 pages, one after the other in one process (starting Chromium is most of the cost of a
// small page). A process of its own because QWebEnginePage must live on the thread that runs the Qt
// event loop, which a library called from any thread (or from the window's worker) cannot promise.
// Usage:
//   pdf_html_renderer FONT_FILE FAMILY SECONDS JAVASCRIPT JOBS
// JOBS is a file of NUL-terminated fields, three per page: SOURCE.html, FOLDER, OUTPUT.pdf. Each
// SOURCE is read as UTF-8 from its file (never passed as a data: URL, which Chromium caps at 2 MB).
// A page may read local files only inside its own FOLDER (the folder of the user's file), never a
// dot file or anything in a dot folder, never a file with more than one hard link, and its SOURCE;
// every other request (other files, network, XHR/fetch, WebSocket, ping) is refused and
// counted as a failed resource. Between two pages the gate is closed and the blank page shown, so
// nothing a page allowed carries over to the next. FONT_FILE (may be empty) is registered first;
// FAMILY (may be empty: a Simplified Chinese system face is taken) becomes the default face.
// SECONDS bounds each page; JAVASCRIPT is 1 to run the pages' scripts, 0 (the default of the
// library) not to.
// One line per page, in order, as each ends (the marker may follow Chromium's own chatter):
//   "@@page I errors: N"   printed; N resources failed to load
//   "@@page I failed: TEXT" not printed
//   "@@page I timeout"      not done within SECONDS; the process then exits with status 3 (a page
//                           stuck in a script holds Chromium too), and the caller starts it again
//                           for the pages after I.
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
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
#include <QWebEngineLoadingInfo>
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

// The page's only way out: local files inside the current page's folder (and its source file),
// and data: URLs, which carry their bytes with them. Everything else is blocked here, before
// Chromium opens a file or a socket. Between two pages nothing passes but the blank page. It also
// counts the resources of the current page that failed to load or were refused, each once
// (requests may arrive on Chromium's IO thread, hence the lock).
class Gate : public QWebEngineUrlRequestInterceptor {
 public:
  // The page about to load; empty texts: between pages.
  void open_for(const QString& folder, const QString& source) {
    QMutexLocker lock(&mutex_);
    folder_ = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    source_ = source.isEmpty() ? QString() : QFileInfo(source).canonicalFilePath();
    open_ = !source.isEmpty();
    failed_.clear();
  }

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    QMutexLocker lock(&mutex_);
    if (!open_) {
      if (url != QUrl(QStringLiteral("about:blank"))) info.block(true);
      return;
    }
    if (allowed(info, url)) return;
    info.block(true);
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeFavicon) failed_.insert(url.toString());
  }

  qsizetype failures() {
    QMutexLocker lock(&mutex_);
    return failed_.size();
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
    const QString asked = QDir::cleanPath(url.toLocalFile());
    const QString path = QFileInfo(asked).canonicalFilePath();
    if (path.isEmpty()) return false;  // missing
    if (path == source_) return true;
    if (folder_.isEmpty()) return false;
    const QString prefix = folder_ == QLatin1String("/") ? folder_ : folder_ + QLatin1Char('/');
    if (path != folder_ && !path.startsWith(prefix)) return false;
    // Dot files and dot folders (.ssh, .config, .git…) are private even inside the page's folder,
    // whether the page names them or reaches them through a link.
    if (has_dot_component(path.mid(prefix.size())) ||
        (asked.startsWith(prefix) && has_dot_component(asked.mid(prefix.size())))) {
      return false;
    }
    // A hard link looks like a file of the folder but may be any file of the same disk.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) || st.st_nlink == 1;
  }

  static bool has_dot_component(const QString& relative) {
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
  }

  QMutex mutex_;
  bool open_ = false;
  QString folder_;
  QString source_;
  QSet<QString> failed_;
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

struct Job {
  QString source, folder, output;
};

// The jobs file: NUL-terminated fields, three per page. Empty on a malformed file.
QList<Job> read_jobs(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QList<QByteArray> fields = file.readAll().split('\0');
  // The last field is what follows the final NUL: empty in a well-formed file.
  if (fields.size() < 4 || (fields.size() - 1) % 3 != 0 || !fields.last().isEmpty()) return {};
  QList<Job> jobs;
  for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
    jobs.append({QString::fromLocal8Bit(fields[i]), QString::fromLocal8Bit(fields[i + 1]),
                 QString::fromLocal8Bit(fields[i + 2])});
  }
  return jobs;
}

// One line of the protocol, whole in one write so that Chromium's own output cannot split it.
void say(const QString& line) {
  const QByteArray bytes = (QStringLiteral("\n@@") + line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

// Prints the jobs one after the other in one page object (a new one would start a new Chromium
// renderer process, most of the cost of a small page). Between two pages it shows the blank page
// with the gate closed, so nothing the last page still had in flight loads under the next page's
// rules.
class Runner : public QObject {
 public:
  Runner(QList<Job> jobs, QWebEngineProfile& profile, const QString& family, bool javascript, int seconds)
      : jobs_(std::move(jobs)), page_(&profile), seconds_(seconds) {
    page_.setUrlRequestInterceptor(&gate_);
    configure(page_.settings(), family, javascript);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      say(QStringLiteral("page %1 timeout").arg(index_));
      give_up(3);
    });
    // Loads are told apart by their address: a navigation of the last page that ends while the
    // blank page loads (a refresh it started) must not count as the blank page, nor the blank
    // page as the next one.
    connect(&page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
      if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
      const bool blank = info.url() == QUrl(QStringLiteral("about:blank"));
      if (state_ == State::blanking && blank) {
        state_ = State::idle;
        QTimer::singleShot(0, this, [this] { start_next(); });
        return;
      }
      if (state_ != State::loading || blank) return;  // a later navigation (a refresh) does not print twice
      state_ = State::printing;
      if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) load_failed_ = true;
      QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                         QPageLayout::Millimeter);
      page_.printToPdf(jobs_[index_].output, layout);
    });
    connect(&page_, &QWebEnginePage::pdfPrintingFinished, this, [this](const QString&, bool ok) {
      if (state_ != State::printing) return;
      if (!ok) {
        finish_page(QStringLiteral("failed: cannot write %1").arg(jobs_[index_].output));
      } else {
        finish_page(QStringLiteral("errors: %1").arg(gate_.failures() + (load_failed_ ? 1 : 0)));
      }
    });
  }

  void start_next() {
    if (index_ >= jobs_.size()) {
      QCoreApplication::exit(0);
      return;
    }
    const Job& job = jobs_[index_];
    if (!QFileInfo(job.source).isReadable()) {
      finish_page(QStringLiteral("failed: cannot read %1").arg(job.source));
      return;
    }
    gate_.open_for(job.folder, job.source);
    load_failed_ = false;
    state_ = State::loading;
    timer_.start(std::chrono::seconds(seconds_));
    page_.load(QUrl::fromLocalFile(QFileInfo(job.source).absoluteFilePath()));
  }

 private:
  enum class State { idle, loading, printing, blanking };

  static void configure(QWebEngineSettings* settings, const QString& family, bool javascript) {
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
  }

  void finish_page(const QString& outcome) {
    timer_.stop();
    gate_.open_for({}, {});
    say(QStringLiteral("page %1 ").arg(index_) + outcome);
    ++index_;
    if (index_ >= jobs_.size()) {
      QCoreApplication::exit(0);
      return;
    }
    state_ = State::blanking;
    timer_.start(std::chrono::seconds(seconds_));  // the blank page is the next page's time
    page_.load(QUrl(QStringLiteral("about:blank")));
  }

  QList<Job> jobs_;
  Gate gate_;  // outlives the page that calls it
  QWebEnginePage page_;
  const int seconds_;
  qsizetype index_ = 0;
  State state_ = State::idle;
  bool load_failed_ = false;
  QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: pdf_html_renderer FONT_FILE FAMILY SECONDS JAVASCRIPT JOBS\n");
    return 2;
  }
  const QString font_file = QString::fromLocal8Bit(argv[1]);
  QString family = QString::fromUtf8(argv[2]);
  const int seconds = std::max(1, std::atoi(argv[3]));
  const bool javascript = std::strcmp(argv[4], "1") == 0;
  const QString jobs_file = QString::fromLocal8Bit(argv[5]);
  QList<Job> jobs = read_jobs(jobs_file);
  if (jobs.isEmpty()) {
    std::fprintf(stderr, "cannot read the list of pages %s\n", argv[5]);
    return 2;
  }

  if (family.isEmpty()) family = prefer_truetype_chinese(QFileInfo(jobs_file).absolutePath());

  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Belt and braces behind the request gate: no proxy, no name resolution, no WebRTC over UDP,
  // so nothing the gate does not see can reach the network either.
  QByteArray flags =
      "--disable-gpu --disable-background-networking --disable-component-update --no-first-run"
      " --proxy-server=http://0.0.0.0:9 --proxy-bypass-list=<-loopback>"
      " --host-resolver-rules=\"MAP * ~NOTFOUND\""
      " --force-webrtc-ip-handling-policy --webrtc-ip-handling-policy=disable_non_proxied_udp";
  // Chromium refuses to run as root inside its sandbox; inside ours (an unprivileged user, no
  // network, nothing of the user's but the page's folder) it has one, unless ours allows no
  // namespaces of its own (PDFTOOLS_CHROMIUM_SANDBOX=off).
  if (geteuid() == 0 || qgetenv("PDFTOOLS_CHROMIUM_SANDBOX") == "off") {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    flags += " --no-sandbox";
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  // Qt's and Chromium's start-up chatter would bury the lines that matter.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QGuiApplication app(argc, argv);

  if (!font_file.isEmpty() && QFontDatabase::addApplicationFont(font_file) < 0) {
    std::printf("cannot register the font %s\n", argv[1]);
  }
  if (family.isEmpty()) family = chinese_family();

  QWebEngineProfile profile;  // off the record: nothing is stored between runs
  Runner runner(std::move(jobs), profile, family, javascript, seconds);
  QTimer::singleShot(0, &runner, [&] { runner.start_next(); });
  const int status = app.exec();
  // No clean shutdown of Chromium: every page is written, and its teardown only costs time.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
