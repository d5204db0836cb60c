object MainForm: TMainForm
  Caption = 'Uruchamianie TAV 2.0 Quadrelle'
  ClientWidth = 386
  ClientHeight = 158
  Position = poScreenCenter
  BorderStyle = bsSingle
  BorderIcons = [biSystemMenu, biMinimize]
  Color = clBtnFace
  Font.Name = 'MS Sans Serif'
  Font.Height = -11
  Font.Style = []
  OnShow = FormShow
  object Image1: TImage
    Left = 8
    Top = 8
    Width = 100
    Height = 100
    Picture.Resource = 'MAINPICTURE'
  end
  object InstallBtn: TBitBtn
    Left = 284
    Top = 12
    Width = 93
    Height = 28
    Caption = 'Instaluj'
    Default = True
    Enabled = False
    TabOrder = 0
    OnClick = InstallBtnClick
    Glyph.Resource = 'GLYPH_INSTALL'
    NumGlyphs = 2
  end
  object ExitBtn: TBitBtn
    Left = 284
    Top = 84
    Width = 93
    Height = 28
    Caption = 'Zamknij'
    TabOrder = 1
    OnClick = ExitBtnClick
    Glyph.Resource = 'GLYPH_CLOSE'
    NumGlyphs = 2
  end
  object Label1: TLabel
    Left = 128
    Top = 16
    Caption = 'TAV 2.0 Quadrelle'
    Font.Name = 'MS Sans Serif'
    Font.Height = -13
    Font.Style = [fsBold]
  end
  object Label4: TLabel
    Left = 128
    Top = 72
    Caption = 'ORVAN Pomoce Dydaktyczne'
  end
  object MainZipper: TAbUnZipper
    FileName = 'Serwis.pch'
  end
  object OpenDlg: TOpenDialog
    Title = 'Program '
    Filter = 'Program TAV 2.0|Tav2L.exe'
    DefaultExt = 'exe'
    Options = [ofHideReadOnly, ofPathMustExist, ofFileMustExist, ofEnableSizing]
  end
  object MainTimer: TTimer
    Enabled = False
    Interval = 400
    OnTimer = MainTimerTimer
  end
  object RunBtn: TBitBtn
    Left = 284
    Top = 48
    Width = 93
    Height = 28
    Caption = 'Uruchom'
    TabOrder = 2
    OnClick = RunBtnClick
    Glyph.Resource = 'GLYPH_RUN'
    NumGlyphs = 2
  end
  object Memo1: TMemo
    Left = 8
    Top = 120
    Width = 369
    Height = 33
    BorderStyle = bsNone
    Color = clBtnFace
    Lines.Strings = (
      'Przycisk Instaluj kopiuje przyk'#322'ady na twardy dysk do podkatalogu \Przyklad.'
      'Przycisk Uruchom uruchamia Demo programu TAV 2.0 Quadrelle.')
    TabOrder = 3
  end
  object Label2: TLabel
    Left = 128
    Top = 36
    Caption = 'dla Wydawnictwa Bralen'
  end
  object Label3: TLabel
    Left = 128
    Top = 88
    Caption = '31 marca 2000 r.'
  end
  object CheckTimer: TTimer
    Enabled = False
    Interval = 600
    OnTimer = CheckTimerTimer
  end
end
