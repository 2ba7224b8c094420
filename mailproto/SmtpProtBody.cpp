// TSmtpCli: the message body for the data pump.
#include "SmtpProt.h"

TSmtpCli::TSmtpCli(QObject *owner) : TCustomSmtpClient(owner) {}

TSmtpCli::~TSmtpCli() = default;

void TSmtpCli::Data()
{
    PrepareEMail();
    TCustomSmtpClient::Data();
}

void TSmtpCli::PrepareEMail() {}

void TSmtpCli::TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more)
{
    TCustomSmtpClient::TriggerGetData(lineNum, msgLine, maxLen, more);
}
