#include "manager/app/CAddSchemaDlg.h"

#include "access/StringHelpers.h"
#include "manager/core/SchemaRoads.h"

#include <QLineEdit>

CAddSchemaDlg::CAddSchemaDlg(int mode, PGREDBManager* manager)
    : CGranteesDlg({IDD, "Добавление новой схемы", IDC_NAME, IDC_OWNER, {IDC_CREATE, IDC_USAGE},
                    {IDC_CREATE_PICK, IDC_USAGE_PICK}, "Использование:", CS_DISABLED},
                   mode, manager)
{
    if (Mode == MODE_ADD)
        Schema = NewSchema(*Manager);
}

bool CAddSchemaDlg::OnInitDialog()
{
    CGranteesDlg::OnInitDialog();
    // An existing schema keeps its name; the grantees change only through the pickers.
    if (Mode == MODE_EDIT)
        NameEdit->setEnabled(false);
    GranteeEdits[0]->setEnabled(false);
    GranteeEdits[1]->setEnabled(false);
    return true;
}

CGranteesDlg::RecordFields CAddSchemaDlg::Fields()
{
    return {&Schema.Name, &Schema.Owner, {&Schema.CreateGrantees, &Schema.UsageGrantees}};
}

DBList<std::string> CAddSchemaDlg::NotOffered(int field) const
{
    // CREATE grantees hold USAGE already: they are not offered for it.
    if (field == 1)
        return SplitNames(GranteeEdits[0]->text().toStdString());
    return {};
}
