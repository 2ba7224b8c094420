// tarvolin: the main program block.
#include "AppInit.h"
#include "AppVersion.h"
#include "QtMessageBoxes.h"
#include "TarvolinApp.h"
#include "about.h"
#include "debugwin.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"
#include "zepsubs1.h"

#include <memory>

int main(int argc, char **argv)
{
    InstallCrashHandler();
    TarvolinApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarvolin"));
    // No application display name: Qt would append it to every dialog's title.
    GetOSInfo();
    GetMyFormatSettings();
    AppInitStartup();

    QtMessageBoxes messages;
    MainFormEnv env = MainFormEnv::FromProcess(messages);
    env.isFirstInstance = IsFirstInstance;
    env.instanceGuardError = InstanceGuardError;

    auto MainForm = std::make_unique<TMainForm>(std::move(env));
    if (MainForm->Terminated()) {
        AppInitShutdown();
        return 1;
    }
    messages.setParent(MainForm.get());
    // The windows in the order the program has always made them; they live as long as the main
    // window, which owns them.
    AppForms forms;
    forms.ServForm = new TServForm(*MainForm, MainForm->AppBaseDir(), nullptr, MainForm.get());
    forms.PrefForm = new TPrefForm(MainForm->Stores()->Gen(), MainForm->AppBaseDir(), messages, MainForm.get());
    forms.Debug = new TDebug(MainForm->Stores()->WindowStore(kDebugWindowSection), MainForm.get());
    forms.AboutBox = new TAboutBox(MainForm.get());
    MainForm->SetForms(forms);

    MainForm->show();
    const int rc = app.exec();
    MainForm.reset();
    AppInitShutdown();
    return rc;
}
